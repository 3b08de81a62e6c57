'use strict';
// The real page in WebKitGTK, the app's engine, for the page benchmarks: build/bench/
// bench-page_webkit opens it in the shell's own window (embedded files, bridge, command
// table) on an Xvfb of its own, and runs the functions given to `evaluate` in the page.
// `enterPrivateNamespace()` first re-runs the calling script in a network and mount
// namespace of its own (loopback only: the page scans the network at start-up; as root,
// like the tests).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
const MARK = 'CORVANE_PRIVATE_NETNS';

function sh(command) {
  const r = spawnSync('/bin/sh', ['-c', command], { stdio: ['ignore', 'ignore', 'inherit'] });
  if (r.status !== 0) throw new Error(`${command}: status ${r.status}`);
}

function enterPrivateNamespace() {
  if (process.env[MARK] === String(process.pid)) {
    sh('mount --make-rprivate / && mount -t tmpfs tmpfs /run && ip link set lo up');
    // A socket folder of our own, so our X server never takes another one's socket.
    sh('mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix');
    return;
  }
  // The child's pid is unknown before it starts; "exec" keeps the shell's pid.
  const r = spawnSync('unshare', ['--net', '--mount', '--fork', '--', '/bin/sh', '-c', `${MARK}=$$ exec "$0" "$@"`,
    process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(r.status === null ? 1 : r.status);
}

function startXvfb(log) {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', log, log, 'pipe'] });
    let text = '';
    x.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ proc: x, display: ':' + text.trim() });
    });
    x.on('exit', (code) => reject(new Error('Xvfb ended with status ' + code)));
  });
}

class WebKitPage {
  // Builds and starts the program, and resolves once the page's start-up (which ends with
  // the server scan) is over.
  static async open({ build = process.env.CORVANE_BUILD || path.join(ROOT, 'build') } = {}) {
    const built = spawnSync('cmake', ['--build', build, '--target', 'bench-page_webkit'], { stdio: ['ignore', 'ignore', 'inherit'] });
    if (built.status !== 0) throw new Error('cannot build bench-page_webkit');
    const page = new WebKitPage();
    page.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-page-'));
    const log = fs.openSync(path.join(page.tmp, 'log'), 'w');
    page.xvfb = await startXvfb(log);
    const home = path.join(page.tmp, 'home');
    const env = { ...process.env, DISPLAY: page.xvfb.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'), XDG_RUNTIME_DIR: path.join(page.tmp, 'run') };
    fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
    page.proc = spawn(path.join(build, 'bench', 'bench-page_webkit'), [], { env, stdio: ['pipe', 'pipe', log] });
    page.waiting = [];
    page.ended = new Promise((resolve) => page.proc.on('exit', resolve));
    const ready = new Promise((resolve, reject) => {
      page.ended.then((code) => reject(new Error(`bench-page_webkit ended (status ${code}): ` +
        fs.readFileSync(path.join(page.tmp, 'log'), 'utf8').slice(-3000))));
      readline.createInterface({ input: page.proc.stdout }).on('line', (line) => {
        if (line === 'ready' && !page.loaded) {
          page.loaded = true;
          resolve();
          return;
        }
        const next = page.waiting.shift();
        if (next) next(line);
      });
    });
    await ready;
    return page;
  }

  // Runs `fn(arg)` in the page (awaited there) and resolves with its JSON-able result.
  evaluate(fn, arg) {
    const body = `return (${fn.toString()})(${arg === undefined ? '' : JSON.stringify(arg)});`;
    return new Promise((resolve, reject) => {
      this.waiting.push((line) => {
        if (line.startsWith('thrown: ') || line.startsWith('JS error: ')) reject(new Error(line));
        else resolve(JSON.parse(line));
      });
      this.proc.stdin.write(JSON.stringify(body) + '\n');
    });
  }

  async close() {
    this.proc.stdin.end();
    const quit = setTimeout(() => this.proc.kill(), 10000);
    await this.ended;
    clearTimeout(quit);
    this.xvfb.proc.removeAllListeners('exit');
    this.xvfb.proc.kill();
    fs.rmSync(this.tmp, { recursive: true, force: true, maxRetries: 10 });
  }
}

module.exports = { WebKitPage, enterPrivateNamespace };
