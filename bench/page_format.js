'use strict';
// Rendering cost of hostile texts against rich Markdown of the same size. Each text is
// rendered as an answer is (the reasoning split, then formatMessage of both parts): long
// runs of every rule's opening marks (links, code spans, escapes, emphasis, headings,
// quotations, lists, fences, reasoning tags), and seeded random mixes of those marks in
// one line and in short lines. Rounds alternate the two sides, the first is a warm-up;
// prints each text's median ratio to rich Markdown and, for the worst text, both sides'
// min/median/max and the per-round ratios. Runs in node (V8) over the real app.js, and
// in JavaScriptCore, the web view's own engine, when `jsc` is installed
// (libjavascriptcoregtk-4.0-bin).
//   node bench/page_format.js [KB] [ROUNDS]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const kb = Number(process.argv[2] || 100);
const rounds = Number(process.argv[3] || 5);

// The texts, built inside each engine (so no engine gets them through a file).
function makeTexts(size) {
  const fill = (unit) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
  const runs = ['[', '![', '[a](', '[a](https://e.it', '[a', '[a]', '[](', '`', '``', '```', '`a', '\\*', '[\\*', '`[a](`',
    '*', '**', '**a', '*a', '~', '~~', '~~a', '_', '#', '# ', '>', '> ', '-', '- ', '+ ', '1. ', '1)', '|', '&', '&#1', '&amp;',
    ' ', '\t', '\r', '\n', '\n  ', '- a\n  b\n', '<think>', '</think>', '<think>a</think>', '\uE000C0\uE001', '\u2028'];
  const texts = [];
  const shown = (unit) => JSON.stringify(unit).replace(/[^ -~]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  for (const unit of runs) texts.push([shown(unit) + ' run', fill(unit)]);
  texts.push(['"[" run, then "](https://e.it)"', fill('[') + '](https://e.it)']);
  texts.push(['link with a "[b](" address', '[a](https://e.it/' + fill('[b](') + ')']);
  texts.push(['"# " then spaces and a line separator', '# ' + fill(' ') + '\u2028x']);
  texts.push(['"- " then spaces and a carriage return', '- ' + fill(' ') + '\rx']);
  const marks = ['[', ']', '(', ')', '![', '](', '[a](', 'https://e.it', '`', '*', '**', '~~', '\\', '#', '# ', '>', '- ',
    '1. ', '```', '&', '&amp;', '<think>', '</think>', ' ', 'a', '|', '_'];
  let seed = 22;
  const next = () => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return seed >>> 8; };
  const mix = (newlines) => {
    const parts = [];
    let n = 0;
    while (n < size) {
      const piece = newlines && next() % 12 === 0 ? '\n' : marks[next() % marks.length];
      parts.push(piece);
      n += piece.length;
    }
    return parts.join('').slice(0, size);
  };
  for (let k = 0; k < 4; k++) texts.push(['random mix in one line #' + (k + 1), mix(false)]);
  for (let k = 0; k < 4; k++) texts.push(['random mix in short lines #' + (k + 1), mix(true)]);
  const block = '## Sezione\nUn paragrafo con **grassetto**, *corsivo*, `codice` e un [link](https://example.com/p?a=1&b=2).\n' +
    'Seconda riga con ~~barrato~~ e caratteri <speciali> & "virgolette".\n\n- primo punto\n- secondo con `inline`\n' +
    '  continuazione\n\n1. passo uno\n2. passo due\n\n```javascript\nfunction f(x) {\n  return x * 2 + "<b>";\n}\n```\n\n' +
    '> una citazione con *enfasi*\n\n<think>un ragionamento **breve**</think>\n\n';
  return { rich: fill(block), texts };
}

// Alternates rich and hostile rounds; returns the milliseconds of each side per round.
function measure(size, rounds, now, api) {
  const { rich, texts } = makeTexts(size);
  const render = (text) => {
    const split = api.splitVisibleContentAndReasoning(text);
    api.formatMessage(split.visible);
    api.formatMessage(split.reasoningBlocks.join('\n\n'));
  };
  // A fresh first character each time: the engines keep results of some passes over a text.
  let serial = 0;
  const timed = (text) => {
    const fresh = String.fromCharCode(0x4e00 + (serial++ % 4000)) + text;
    const t0 = now();
    render(fresh);
    return now() - t0;
  };
  const results = [];
  for (const [name, text] of texts) {
    const ours = [];
    const base = [];
    for (let round = 0; round <= rounds; round++) {
      let a;
      let b;
      if (round % 2 === 0) {
        a = timed(text);
        b = timed(rich);
      } else {
        b = timed(rich);
        a = timed(text);
      }
      if (round > 0) {
        ours.push(a);
        base.push(b);
      }
    }
    results.push({ name, ours, base });
  }
  return results;
}

const median = (v) => {
  const s = v.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (v, d) => `min ${Math.min(...v).toFixed(d)}, median ${median(v).toFixed(d)}, max ${Math.max(...v).toFixed(d)}`;

function report(engine, results) {
  const rows = results.map((r) => ({ ...r, ratios: r.ours.map((a, i) => a / r.base[i]) }))
    .map((r) => ({ ...r, ratio: median(r.ratios) }))
    .sort((x, y) => y.ratio - x.ratio);
  console.log(`${engine}: ${kb} KB texts, ${rounds} rounds after a warm-up, each against rich Markdown of the same size`);
  for (const r of rows) console.log(`  ${r.ratio.toFixed(2).padStart(7)}  ${r.name}`);
  const w = rows[0];
  console.log(`  worst: ${w.name}: ${spread(w.ours, 2)} ms, rich Markdown ${spread(w.base, 2)} ms; ` +
    `ratio per round ${spread(w.ratios, 2)}`);
}

function inNode() {
  const { loadApp } = require('../tests/page/lib/load-app.js');
  const app = loadApp();
  return measure(kb * 1024, rounds, () => performance.now(), app);
}

// The same functions in JavaScriptCore's shell, with the page's script under a small
// stand-in for the document.
const JSC_PRELUDE = `
var stub = function (id) { return { id: id, value: '', textContent: '', innerHTML: '', disabled: false, checked: false,
  dataset: {}, options: [], classList: { add() {}, remove() {}, contains() { return false; }, toggle() {} },
  addEventListener() {}, appendChild() {}, querySelector() { return null; }, querySelectorAll() { return []; }, remove() {} }; };
var stubs = {};
var document = { getElementById(id) { return stubs[id] || (stubs[id] = stub(id)); }, addEventListener() {},
  querySelector() { return null; }, querySelectorAll() { return []; }, createElement(t) { return stub(t); } };
var window = this;
var navigator = { language: 'it-IT', languages: ['it-IT'] };
var console = { log() {}, warn() {}, error() {} };
var setTimeout = function () { return 0; }, clearTimeout = function () {};
window.__CORVANE__ = { core: { invoke() { return Promise.reject('x'); } }, dialog: {}, opener: {}, window: {} };
`;

function inJsc() {
  const jsc = ['/usr/bin/jsc'].find((p) => fs.existsSync(p));
  if (!jsc) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-format-'));
  try {
    fs.writeFileSync(path.join(dir, 'prelude.js'), JSC_PRELUDE);
    fs.writeFileSync(path.join(dir, 'app.js'), require('../tests/page/lib/load-app.js').appSource());
    fs.writeFileSync(path.join(dir, 'run.js'), `${makeTexts}\n${measure}\n` +
      `print(JSON.stringify(measure(${kb * 1024}, ${rounds}, function () { return preciseTime() * 1000; }, ` +
      '{ formatMessage: formatMessage, splitVisibleContentAndReasoning: splitVisibleContentAndReasoning })));\n');
    const r = spawnSync(jsc, [path.join(dir, 'prelude.js'), path.join(dir, 'app.js'), path.join(dir, 'run.js')],
      { encoding: 'utf8', maxBuffer: 64 << 20 });
    if (r.status !== 0) throw new Error('jsc failed: ' + r.stderr);
    return JSON.parse(r.stdout.trim().split('\n').pop());
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

report('node (V8)', inNode());
const jsc = inJsc();
if (jsc) report('JavaScriptCore', jsc);
else console.log('JavaScriptCore: not measured (no /usr/bin/jsc; Debian package libjavascriptcoregtk-4.0-bin)');
