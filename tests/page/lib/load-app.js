'use strict';
// Loads the real app.js (the parts legacy-ui/app.files names, joined as the build joins
// them) into a vm context with a tiny fake document, so the page's top-level functions
// and records can be called from node's test runner.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = process.env.CORVANE_SOURCE || path.resolve(__dirname, '..', '..', '..');
const UI = path.join(SOURCE, 'legacy-ui');
const APP_JS = path.join(UI, 'app.js');

// The served script: each part named in app.files, in order, with nothing between them.
function appSource() {
  return fs.readFileSync(path.join(UI, 'app.files'), 'utf8').split('\n')
    .filter((line) => line !== '' && !line.startsWith('#'))
    .map((part) => fs.readFileSync(path.join(UI, part), 'utf8'))
    .join('');
}

function fakeElement(id) {
  const classes = new Set();
  return {
    id,
    value: '',
    textContent: '',
    innerHTML: '',
    disabled: false,
    checked: false,
    dataset: {},
    options: [],
    classList: {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
      toggle: (c, on) => ((on === undefined ? !classes.has(c) : on) ? classes.add(c) : classes.delete(c)),
    },
    addEventListener() {},
    appendChild() {},
    querySelector: () => null,
    querySelectorAll: () => [],
    remove() {},
  };
}

// Returns the context; `invoke(cmd, args)` answers the page's commands when given, and
// `globals` adds or replaces globals the script sees.
function loadApp({ invoke, navigatorLanguage = 'it-IT', navigatorLanguages = ['it-IT'], globals = {} } = {}) {
  const byId = new Map();
  const document = {
    getElementById(id) {
      if (!byId.has(id)) byId.set(id, fakeElement(id));
      return byId.get(id);
    },
    addEventListener() {},
    querySelector: () => null,
    querySelectorAll: () => [],
    createElement: (tag) => fakeElement(tag),
  };
  const bridge = {
    core: { invoke: invoke || (() => Promise.reject('no answer scripted')) },
    dialog: {},
    opener: {},
    window: {},
  };
  const context = {
    console: { log() {}, warn() {}, error() {} },
    setTimeout,
    clearTimeout,
    navigator: { language: navigatorLanguage, languages: navigatorLanguages },
    document,
  };
  Object.assign(context, globals);
  context.window = context;
  context.window.__CORVANE__ = bridge;
  vm.createContext(context);
  vm.runInContext(appSource(), context, { filename: APP_JS });
  // Top-level const/let live in the script scope, reachable by evaluating their names.
  context.$ = (expr) => vm.runInContext(expr, context);
  return context;
}

module.exports = { loadApp, appSource, APP_JS, SOURCE };
