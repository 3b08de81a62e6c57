// Injected at document start, top frame only, before the page's own script.
// Defines the global bridge object, the opener's page global, the replaced alert and
// confirm, and the two link-click listeners.
(function () {
  'use strict';
  if (window.__CORVANE__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  // Our web-process extension, where it runs, gives this document a way to take a held
  // answer in one piece; the bridge keeps it to itself.
  var handOver = window.__CORVANE_HAND_OVER__;
  delete window.__CORVANE_HAND_OVER__;
  if (typeof handOver !== 'function') handOver = null;

  // Every answer comes back as a JSON envelope; a failure rejects with the plain text.
  function unwrap(reply) {
    if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
    return reply.ok;
  }
  function plain(e) { return typeof e === 'string' ? e : String(e && e.message || e); }
  function fetched(address) {
    return fetch(address).then(function (r) {
      if (!r.ok) throw new Error(String(r.status));
      return r.json();
    });
  }
  // Through the extension where it runs (a fetch reads the answer 8 KB at a time), else, or
  // when it fails, by a fetch.
  function held(address) {
    if (!handOver) return fetched(address);
    return handOver(address).then(function (bytes) {
      return JSON.parse(new TextDecoder().decode(bytes));
    }, function () { return fetched(address); });
  }
  function post(op, args) {
    if (!handler) return Promise.reject('Bridge non disponibile');
    var msg;
    try {
      msg = JSON.stringify({ op: op, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('Argomenti non serializzabili: ' + String(e && e.message || e));
    }
    return handler.postMessage(msg).then(function (text) {
      var reply = JSON.parse(text);
      if (!Object.prototype.hasOwnProperty.call(reply, 'fetch')) return unwrap(reply);
      // An answer the handler could not give at once, or a long one, waits at an address
      // of its own, taken once: the response comes when the answer does.
      return held(reply.fetch).then(unwrap, function () { throw 'Risposta del bridge non disponibile'; });
    }, function (e) {
      throw plain(e);
    });
  }

  // `options.ahead`, [command, function]: that command (no arguments) is asked first, and the
  // function gets its answer when it comes, before the main answer; its failure is ignored. A
  // bridge without it simply answers the main command.
  function invoke(cmd, args, options) {
    var ahead = options && options.ahead;
    if (Array.isArray(ahead) && typeof ahead[0] === 'string' && typeof ahead[1] === 'function') {
      post('invoke', { cmd: ahead[0], args: {} }).then(ahead[1], function () {});
    }
    return post('invoke', { cmd: String(cmd), args: args === undefined ? {} : args });
  }

  function options(o) { return (o && typeof o === 'object') ? o : (typeof o === 'string' ? { title: o } : {}); }

  // The plug-in operations with a stub, from the shell's one table: [name, stub kind].
  var stubRows = __PLUGIN_STUBS__;
  function withApp(app) { return app === undefined ? null : app; }
  var stubs = {
    message: function (op) { return function (message, o) { return post(op, Object.assign({}, options(o), { message: String(message) })); }; },
    options: function (op) { return function (o) { return post(op, options(o)); }; },
    url: function (op) { return function (url, app) { return post(op, { url: String(url), with: withApp(app) }); }; },
    path: function (op) { return function (path, app) { return post(op, { path: String(path), with: withApp(app) }); }; },
    paths: function (op) { return function (paths) { return post(op, { paths: [].concat(paths).map(String) }); }; },
    window: function (op) { return function () { return post(op, { label: this.label }); }; },
    global: function (op) { return function () { return post(op, {}); }; }
  };

  function Window(label) { this.label = label; }
  var current = new Window('main');
  var members = {
    dialog: {},
    opener: {},
    shell: {},
    window: {
      Window: Window,
      getCurrentWindow: function () { return current; },
      getAllWindows: function () { return Promise.resolve([current]); }
    }
  };
  // Operations the page is not granted are written too; the back end refuses them with a clear text.
  stubRows.forEach(function (row) {
    var op = row[0], kind = row[1], member = op.slice(op.indexOf('.') + 1);
    var target = kind === 'window' ? Window.prototype : members[op.slice(0, op.indexOf('.'))];
    target[member] = stubs[kind](op);
  });
  var dialog = Object.freeze(members.dialog);
  var opener = Object.freeze(members.opener);
  var shell = Object.freeze(members.shell);
  var windowNs = Object.freeze(members.window);

  function refused(ns) {
    return new Proxy({}, { get: function (_, name) {
      if (typeof name !== 'string' || name === 'then') return undefined;
      return function () { return post(ns + '.' + name, {}); };
    } });
  }

  var bridge = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    dialog: dialog,
    opener: opener,
    shell: shell,
    window: windowNs,
    event: refused('event'),
    tray: refused('tray'),
    menu: refused('menu'),
    image: refused('image')
  });
  Object.defineProperty(window, '__CORVANE__', { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, '__CORVANE_OPENER__', { value: opener, writable: false, configurable: false });

  // alert shows a native message and returns at once; confirm answers with a promise.
  window.alert = function (message) {
    post('dialog.message', { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return post('dialog.confirm', { message: String(message) }).then(function (v) { return v === true; });
  };

  var WEB = /^(https?:\/\/|mailto:|tel:)/;

  // Body listener: the first anchor up from the target, target "_blank", a web, mail or
  // telephone address: opened by the desktop's default application.
  function onBodyClick(e) {
    var el = e.target;
    while (el && el.nodeType === 1 && el.tagName !== 'A') el = el.parentElement;
    if (!el || el.nodeType !== 1 || el.tagName !== 'A') return;
    var href = el.getAttribute('href') ? el.href : '';
    if (href && WEB.test(href) && el.target === '_blank') {
      e.preventDefault();
      shell.open(href).catch(function () {});
    }
  }
  function installBody() { document.body && document.body.addEventListener('click', onBodyClick); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', installBody);
  else installBody();

  // Window listener (runs after the body's): main button, no Meta/Alt, target "_blank" or
  // Ctrl/Shift held, a web, mail or telephone scheme: opened through the opener.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === 'A') { a = path[i]; break; }
    }
    if (!a || !a.getAttribute('href')) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    opener.openUrl(url.href).catch(function () {});
  });
})();
