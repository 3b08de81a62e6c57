'use strict';
// End-to-end harness: the three real page files served from 127.0.0.1, Debian's Chromium
// driven by playwright-core, and the shell's real bridge script on top of a test message
// handler that answers commands from a script per test or from build/corvane-host.
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { execFileSync, spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { appSource } = require('./load-app.js');

const SOURCE = process.env.CORVANE_SOURCE || path.resolve(__dirname, '..', '..', '..');
const BUILD = process.env.CORVANE_BUILD || path.join(SOURCE, 'build');
const UI = path.join(SOURCE, 'legacy-ui');
// The bridge as the window injects it: bridge.js with the stubs of the plug-in operations' table.
const BRIDGE_JS = execFileSync(path.join(BUILD, 'tests', 'corvane-bridge-script'), { encoding: 'utf8' });
const TYPES = { '/index.html': 'text/html', '/styles.css': 'text/css', '/app.js': 'text/javascript' };

function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const name = url.pathname === '/' ? '/index.html' : url.pathname;
    if (!TYPES[name]) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[name] + '; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(name === '/app.js' ? appSource() : fs.readFileSync(path.join(UI, name.slice(1))));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/index.html` }));
  });
}

async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  return { context, userDataDir };
}

// The outside services of the host, all at a closed loopback port.
const LOOPBACK_ENDPOINTS = ['instant_answer', 'news', 'search_page', 'translation', 'maps', 'video']
  .flatMap((name) => ['--endpoint', name + '=http://127.0.0.1:9']);

// The real command table without a window, inside a network namespace of its own; `cwd` is
// its working directory (the one relative tool paths start from); `args` go to the host. With
// `loopback` it shares the test's network (to reach the fakes the test runs on 127.0.0.1),
// every outside service pointed at a closed loopback port unless `args` name one; `env` adds
// to its environment.
class Host {
  constructor({ cwd, args = [], loopback = false, env = {} } = {}) {
    const exe = path.join(BUILD, 'corvane-host');
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-host-'));
    const [program, argv] = loopback ? [exe, [...LOOPBACK_ENDPOINTS, ...args]]
      : ['unshare', ['--net', '--fork', 'sh', '-c', 'ip link set lo up 2>/dev/null; exec "$0" "$@"', exe, ...args]];
    this.proc = spawn(program, argv, {
      cwd,
      stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, ...env, HOME: this.home, XDG_DATA_HOME: path.join(this.home, 'data') },
    });
    this.nextId = 1;
    this.waiting = new Map();
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const answer = JSON.parse(line);
      const done = this.waiting.get(answer.id);
      if (done) {
        this.waiting.delete(answer.id);
        done(answer);
      }
    });
  }

  call(cmd, args) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.proc.stdin.write(JSON.stringify({ id, cmd, args: args || {} }) + '\n');
    });
  }

  close() {
    this.proc.stdin.end();
    this.proc.kill();
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// Answers of the test message handler. `script` maps a command name to a value, or to a
// function (args, bridge) returning a value or a promise; throwing a string rejects.
class TestBridge {
  constructor(script = {}, { host = null } = {}) {
    this.script = { ...DEFAULT_SCRIPT, ...script };
    this.host = host;
    this.calls = [];
    this.confirms = [];
    this.confirmAnswers = [];
    this.messages = [];
    this.opened = [];
    this.openResult = null;
    this.hostAnswers = [];
    this.listeners = [];
  }

  commands() {
    return this.calls.map((c) => c.cmd);
  }

  argsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  async waitFor(predicate, what = 'condition', timeout = 20000) {
    const deadline = Date.now() + timeout;
    while (Date.now() < deadline) {
      if (predicate(this)) return;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error('timed out waiting for ' + what + '; calls: ' + this.commands().join(', '));
  }

  waitForCall(cmd, count = 1) {
    return this.waitFor((b) => b.commands().filter((c) => c === cmd).length >= count, cmd + ' x' + count);
  }

  async handle(text) {
    const { op, args } = JSON.parse(text);
    try {
      const value = await this.compute(op, args);
      return JSON.stringify({ ok: value === undefined ? null : value });
    } catch (error) {
      return JSON.stringify({ error: typeof error === 'string' ? error : String(error && error.message || error) });
    }
  }

  async compute(op, args) {
    switch (op) {
      case 'invoke': {
        this.calls.push({ cmd: args.cmd, args: args.args });
        const entry = this.script[args.cmd];
        if (entry === undefined || entry === FORWARD) {
          if (!this.host) throw 'Comando sconosciuto: ' + args.cmd;
          const answer = await this.host.call(args.cmd, args.args);
          this.hostAnswers.push({ cmd: args.cmd, answer });
          if ('error' in answer) throw answer.error;
          return answer.ok;
        }
        return typeof entry === 'function' ? entry(args.args, this) : entry;
      }
      case 'dialog.confirm':
      case 'dialog.ask':
        this.confirms.push(args.message);
        return this.confirmAnswers.length > 0 ? this.confirmAnswers.shift() : true;
      case 'dialog.message':
        this.messages.push(args.message);
        return null;
      case 'dialog.open':
        this.lastOpenOptions = args;
        return this.openResult;
      case 'opener.openUrl':
      case 'shell.open':
        this.opened.push({ op, target: args.url || args.path });
        if (/^(https?:|mailto:|tel:)/.test(args.url || args.path)) return null;
        throw 'Non consentito: ' + (args.url || args.path);
      default:
        throw 'Operazione non consentita: ' + op;
    }
  }
}

const FORWARD = Symbol('forward');

// Start-up answers that keep a test quiet unless it scripts its own.
const DEFAULT_SCRIPT = {
  get_app_version: '0.0.16',
  get_user_profile: { username: 'mrossi', display_name: 'Mario Rossi', primary_language: 'it_IT' },
  load_custom_system_prompt: { enabled: false, content: '', updated_at: '2026-01-01T00:00:00Z' },
  load_memory: { version: 1, conversations: [] },
  load_calendar_events: [],
  check_for_updates: { status: 'unsupported' },
  scan_services: { nodara_found: false, nodara_services: [], ollama_servers: [], recommended_backend: 'ollama_local' },
  scan_network: [],
  set_backend_config: null,
  connect_to_server: null,
  list_models: [{ name: 'llama3:8b', size_gb: 4.66, category: 'medium' }],
  get_tools_description: 'TOOLS',
  parse_tool_calls: [],
  chat: { role: 'assistant', content: 'Risposta', hidden: false, timestamp: '10:00' },
  cancel_chat: null,
};

// An in-memory stand-in for the memory and calendar stores, with the commands' shapes.
function fakeStores() {
  const memory = { version: 1, conversations: [] };
  const calendar = [];
  let n = 0;
  const now = () => new Date(Date.now() + (n++) * 1000).toISOString();
  return {
    memory,
    calendar,
    script: {
      load_memory: () => JSON.parse(JSON.stringify(memory)),
      add_conversation_to_memory: ({ title, messages, model }) => {
        const id = 'conv-' + (memory.conversations.length + 1) + '-' + n;
        const t = now();
        memory.conversations.push({ id, title, messages, created_at: t, updated_at: t, model: model ?? null });
        return id;
      },
      update_conversation_in_memory: ({ id, messages }) => {
        const c = memory.conversations.find((x) => x.id === id);
        if (!c) throw 'Conversazione non trovata: ' + id;
        c.messages = messages;
        c.updated_at = now();
        return null;
      },
      get_conversation_from_memory: ({ id }) => {
        const c = memory.conversations.find((x) => x.id === id);
        if (!c) throw 'Conversazione non trovata: ' + id;
        return JSON.parse(JSON.stringify(c));
      },
      delete_conversation_from_memory: ({ id }) => {
        const i = memory.conversations.findIndex((x) => x.id === id);
        if (i < 0) throw 'Conversazione non trovata: ' + id;
        memory.conversations.splice(i, 1);
        return null;
      },
      clear_all_conversations: () => { memory.conversations.length = 0; return null; },
      load_calendar_events: () => JSON.parse(JSON.stringify(calendar)),
      add_calendar_event: ({ event }) => {
        const id = 'ev-' + (calendar.length + 1);
        const t = now();
        calendar.push({ id, title: event.title, description: event.description ?? null, start: event.start,
          end: event.end ?? null, source_text: event.source_text ?? null, created_at: t, updated_at: t });
        return id;
      },
      delete_calendar_event: ({ id }) => {
        const i = calendar.findIndex((x) => x.id === id);
        if (i < 0) throw 'Evento non trovato: ' + id;
        calendar.splice(i, 1);
        return null;
      },
      clear_calendar_events: () => { calendar.length = 0; return null; },
      export_calendar_to_ics: '/root/.local/share/Corvane/calendar.ics',
    },
  };
}

class PageSession {
  constructor() {
    this.server = null;
    this.browser = null;
  }

  async start() {
    this.server = await startServer();
    this.browser = await launchBrowser();
    return this;
  }

  // Opens the page with a fresh test bridge; `options` may set viewport and colour scheme,
  // and `language` the web view's language as the page reads it (navigator.language).
  async open(bridge, { viewport = { width: 1000, height: 700 }, colorScheme = 'light', waitForStartup = true,
    language } = {}) {
    const page = await this.browser.context.newPage();
    page.setDefaultTimeout(15000);
    await page.setViewportSize(viewport);
    await page.emulateMedia({ colorScheme });
    page.consoleMessages = [];
    page.on('console', (m) => page.consoleMessages.push(m.text()));
    page.pageErrors = [];
    page.requests = [];
    page.on('request', (r) => page.requests.push(r.url()));
    page.on('pageerror', (e) => page.pageErrors.push(String(e)));
    const binding = '__corvaneTestBridge' + Math.random().toString(36).slice(2);
    await page.exposeFunction(binding, (text) => bridge.handle(text));
    // The page counts its bridge calls in flight: a call stays counted until the task after
    // its answer, so what the answer set going (the next call of a chain) is counted first.
    await page.addInitScript(`window.__bridgeInFlight = 0;
      window.webkit = { messageHandlers: { corvane: { postMessage: (m) => {
        window.__bridgeInFlight += 1;
        const answer = window.${binding}(m);
        const done = () => setTimeout(() => { window.__bridgeInFlight -= 1; }, 0);
        answer.then(done, done);
        return answer;
      } } } };`);
    if (language !== undefined) {
      await page.addInitScript((lang) => {
        Object.defineProperty(Navigator.prototype, 'language', { get: () => lang });
        Object.defineProperty(Navigator.prototype, 'languages', { get: () => [lang] });
      }, language);
    }
    await page.addInitScript(BRIDGE_JS);
    await page.goto(this.server.url);
    if (waitForStartup) {
      await bridge.waitFor((b) => b.commands().includes('scan_services'), 'start-up scan');
      await page.waitForFunction(() => document.getElementById('scanning-indicator').classList.contains('hidden'));
    }
    return page;
  }

  async close() {
    if (this.browser) {
      await this.browser.context.close();
      fs.rmSync(this.browser.userDataDir, { recursive: true, force: true });
    }
    if (this.server) this.server.server.close();
  }
}

// Connects with the default address and waits for the chat screen.
async function connectToChat(page, bridge) {
  await page.click('#connect-btn');
  await page.waitForSelector('#chat-screen:not(.hidden)');
  await bridge.waitForCall('list_models');
}

// Resolves once the page has no bridge call in flight but the `pending` ones a test holds:
// everything an action set going, chains of calls included, has run by then.
function settled(page, pending = 0) {
  return page.waitForFunction((n) => window.__bridgeInFlight === n, pending);
}

async function typeAndSend(page, text) {
  await page.fill('#message-input', text);
  await page.click('#send-btn');
}

module.exports = { PageSession, TestBridge, Host, FORWARD, fakeStores, connectToChat, typeAndSend, settled, BUILD, SOURCE };
