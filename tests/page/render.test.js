'use strict';
// Message rendering: escaping, the Markdown subset, inline formatting and the reasoning split.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('./lib/load-app.js');

const app = loadApp();

test('escapeHtml escapes the five markup characters', () => {
  assert.equal(app.escapeHtml(`<a href="x" title='y'>&amp;</a>`),
    '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;');
  assert.equal(app.escapeHtml('plain è ✓'), 'plain è ✓');
});

test('decodeHtmlEntities decodes named and numeric references', () => {
  assert.equal(app.decodeHtmlEntities('a&amp;b&lt;&#39;&#x41;&quot;&unknown;'), 'a&b<\'A"&unknown;');
});

test('formatMessage: block rules give exact HTML', () => {
  const cases = [
    ['', ''],
    ['Ciao', '<p>Ciao</p>'],
    ['riga uno\nriga due', '<p>riga uno<br>riga due</p>'],
    ['uno\r\ndue', '<p>uno<br>due</p>'],
    ['a\n\n\n\nb', '<p>a</p><p>b</p>'],
    ['# Titolo', '<h1>Titolo</h1>'],
    ['###### sei', '<h6>sei</h6>'],
    ['####### sette', '<p>####### sette</p>'],
    ['#attaccato', '<p>#attaccato</p>'],
    ['---', '<hr>'],
    ['***', '<hr>'],
    ['___', '<hr>'],
    ['> citazione\n>seconda', '<blockquote>citazione</blockquote><blockquote>seconda</blockquote>'],
    ['- a\n* b\n+ c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['3. a\n7) b', '<ol><li>a</li><li>b</li></ol>'],
    ['- a\n1. b', '<ul><li>a</li></ul><ol><li>b</li></ol>'],
    ['- a\n\n- b', '<ul><li>a</li><li>b</li></ul>'],
    ['- a\n  segue', '<ul><li>a<br>segue</li></ul>'],
    ['- a\n\n  dopo vuota', '<ul><li>a<br>dopo vuota</li></ul>'],
    ['- a\n  - annidato', '<ul><li>a<br>- annidato</li></ul>'],
    ['- a\n\ntesto', '<ul><li>a</li></ul><p>testo</p>'],
    ['- a\ntesto', '<ul><li>a</li></ul><p>testo</p>'],
    ['testo\n- a', '<p>testo</p><ul><li>a</li></ul>'],
    ['- a\n# H', '<ul><li>a</li></ul><h1>H</h1>'],
    ['```Py-3!\nx = 1\n```', '<pre><code class="language-py-3">x = 1</code></pre>'],
    ['```\n<b>**no**</b>\n```', '<pre><code>&lt;b&gt;**no**&lt;/b&gt;</code></pre>'],
    ['```js\nnever closed\n# not a heading', '<pre><code class="language-js">never closed\n# not a heading</code></pre>'],
    ['```\n\tindent\n```', '<pre><code>    indent</code></pre>'],
    ['para\n```\ncode\n```\ndopo', '<p>para</p><pre><code>code</code></pre><p>dopo</p>'],
    ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
  ];
  for (const [input, html] of cases) assert.equal(app.formatMessage(input), html, JSON.stringify(input));
});

test('applyInlineFormatting: inline rules give exact HTML', () => {
  const link = (href, label) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`;
  const cases = [
    ['', ''],
    ['**grassetto**', '<strong>grassetto</strong>'],
    ['~~barrato~~', '<del>barrato</del>'],
    ['*corsivo*', '<em>corsivo</em>'],
    ['_non corsivo_', '_non corsivo_'],
    ['`a*b*[c](d)`', '<code>a*b*[c](d)</code>'],
    ['\\*non corsivo\\*', '*non corsivo*'],
    ['\\\\', '\\'],
    ['[sito](https://example.com)', link('https://example.com', 'sito')],
    ['[Mail](MAILTO:a@b.it)', link('MAILTO:a@b.it', 'Mail')],
    ['[x](javascript:alert(1))', '[x](javascript:alert(1))'],
    ['[x](file:///etc/passwd)', '[x](file:///etc/passwd)'],
    ['[ ](https://e.com/p)', link('https://e.com/p', 'https://e.com/p')],
    ['[**b**](https://e.com)', link('https://e.com', '<strong>b</strong>')],
    // The address of a generated link is never rewritten by the emphasis rules.
    ['[a](https://x/a*b)', link('https://x/a*b', 'a')],
    ['[a](https://x/a**b**c) *e*', link('https://x/a**b**c', 'a') + ' <em>e</em>'],
    ['[a](https://x/~~y~~)', link('https://x/~~y~~', 'a')],
    ['[q](https://e.com/?a=1&amp;b=2)', link('https://e.com/?a=1&amp;b=2', 'q')],
    ['[q](https://e.com/&quot;onmouseover=&quot;x)', link('https://e.com/&quot;onmouseover=&quot;x', 'q')],
  ];
  for (const [input, html] of cases) assert.equal(app.applyInlineFormatting(input), html, JSON.stringify(input));
});

test('placeholders of the renderer cannot be forged from the input', () => {
  // Private-use characters and digits that look like the renderer's own placeholders.
  const forged = ['\uE000C0\uE001', '\uE000L0\uE001', '\uE000E0\uE001 `x`', '`a` \uE000C0\uE001 \uE000C1\uE001'];
  for (const text of forged) {
    const html = app.applyInlineFormatting(app.escapeHtml(text));
    assert.ok(!/[\uE000\uE001]/.test(html.replace(/&#5734[45];/g, '')), JSON.stringify(html));
    // Each real code span appears once; a forged placeholder never duplicates one.
    const spans = (text.match(/`[^`]+`/g) || []).length;
    assert.equal((html.match(/<code>/g) || []).length, spans, JSON.stringify(html));
  }
  assert.equal(app.applyInlineFormatting('\uE000C0\uE001 `x`'), '&#57344;C0&#57345; <code>x</code>');
});

test('splitVisibleContentAndReasoning separates reasoning blocks', () => {
  const cases = [
    ['<think>piano</think>\nRisposta', 'Risposta', ['piano']],
    ['<THINK>A</Think>x<think>\n B \n</think>', 'x', ['A', 'B']],
    ['<think>solo</think>', '', ['solo']],
    ['<think>  </think>testo', 'testo', []],
    ['a\n\n\n\n\nb', 'a\n\nb', []],
    ['<think>aperto senza fine', '<think>aperto senza fine', []],
    ['', '', []],
  ];
  for (const [input, visible, blocks] of cases) {
    const r = app.splitVisibleContentAndReasoning(input);
    assert.equal(r.visible, visible, JSON.stringify(input));
    assert.deepEqual(Array.from(r.reasoningBlocks), blocks, JSON.stringify(input));
  }
});

// The page's renderer against its earlier regular-expression form (tests/page/lib), byte
// for byte: generated texts made of every rule's marks, and a long text of short lines.
const { referenceRenderer } = require('./lib/render-reference.js');

const reference = referenceRenderer(app);
const MARKS = ['[', ']', '(', ')', '![', '](', '[a](', 'https://e.it', 'http:', 'MAILTO:a@b', 'javascript:', ' ', '  ', '\t',
  '\n', '\r\n', '\r', '`', '``', '```', '*', '**', '~', '~~', '_', '\\', '#', '# ', '>', '- ', '* ', '+ ', '1. ', '2) ', '---',
  '***', '&', '&amp;', '&#39;', '&lt;', '&eacute;', '<', '"', "'", 'a', 'b c', 'è', '\uE000', '\uE001', '\uE000C0\uE001',
  '\uE000L0\uE001', '<think>', '</think>', '<THINK>', '</Think>', '|', '.', '1', '\u2028'];

function generatedText(next, atoms) {
  let text = '';
  for (let k = 0; k < atoms; k++) text += MARKS[next() % MARKS.length];
  return text;
}

function numbers(seed) {
  let x = seed;
  return () => { x = (Math.imul(x, 1103515245) + 12345) >>> 0; return x >>> 8; };
}

test('the renderer gives what its earlier form gave, on generated texts', () => {
  const next = numbers(22);
  for (let n = 0; n < 20000; n++) {
    const text = generatedText(next, 1 + (next() % 40));
    assert.equal(app.formatMessage(text), reference.formatMessage(text), JSON.stringify(text));
    assert.equal(app.applyInlineFormatting(text), reference.applyInlineFormatting(text), JSON.stringify(text));
    const split = app.splitVisibleContentAndReasoning(text);
    const earlier = reference.splitVisibleContentAndReasoning(text);
    assert.deepEqual([split.visible, Array.from(split.reasoningBlocks)], [earlier.visible, earlier.reasoningBlocks],
      JSON.stringify(text));
  }
  // A long answer of short lines: lists, paragraphs, fences and quotations across 300 KB.
  const lines = [];
  for (let size = 0; size < 300 * 1024;) {
    const line = generatedText(next, next() % 24);
    lines.push(line);
    size += line.length + 1;
  }
  const long = lines.join('\n');
  assert.ok(app.formatMessage(long) === reference.formatMessage(long));
});

// Long runs of a rule's own opening marks, as a model's answer or a command's output (up to
// 1 MiB) may hold them: each renders, and to the HTML the rules give. Each case is a unit,
// repeated to a mebibyte, and the HTML for k repetitions.
const MIB = 1 << 20;
const linkTo = (href, label) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`;
const repeated = (unit) => {
  const k = Math.ceil(MIB / unit.length);
  return [unit.repeat(k), k];
};

test('a mebibyte of one rule\'s opening marks renders to the rules\' HTML', () => {
  const cases = [
    ['', '[', '', (k) => `<p>${'['.repeat(k)}</p>`],
    ['', '![', '', (k) => `<p>${'!['.repeat(k)}</p>`],
    ['', '[a](', '', (k) => `<p>${'[a]('.repeat(k)}</p>`],
    ['', '[a', '', (k) => `<p>${'[a'.repeat(k)}</p>`],
    ['', '[a]', '', (k) => `<p>${'[a]'.repeat(k)}</p>`],
    ['', '[](', '', (k) => `<p>${'[]('.repeat(k)}</p>`],
    ['', '[a](x) ', '', (k) => `<p>${'[a](x) '.repeat(k)}</p>`],
    ['', '[', '](https://e.it)', (k) => `<p>${linkTo('https://e.it', '['.repeat(k - 1))}</p>`],
    ['[a](https://e.it/', '[b](', ')', (k) => `<p>${linkTo('https://e.it/' + '[b]('.repeat(k), 'a')}</p>`],
    ['', '[a](https://e.it)', '', (k) => `<p>${linkTo('https://e.it', 'a').repeat(k)}</p>`],
    ['', '[a](https://e.it) [', 'b', (k) => `<p>${linkTo('https://e.it', 'a')}${(' ' + linkTo('https://e.it', '[a')).repeat(k - 1)} [b</p>`],
    ['x', '`', '', (k) => `<p>x${'`'.repeat(k)}</p>`],
    ['', '\\*', '', (k) => `<p>${'*'.repeat(k)}</p>`],
    ['x', '*', '', (k) => `<p>x${'*'.repeat(k)}</p>`],
    ['x', '~', '', (k) => `<p>x${'~'.repeat(k)}</p>`],
    ['', '#', '', (k) => `<p>${'#'.repeat(k)}</p>`],
    ['', '# ', '', (k) => `<h1>${'# '.repeat(k - 2)}#</h1>`],
    ['', '>', '', (k) => `<blockquote>${'&gt;'.repeat(k - 1)}</blockquote>`],
    ['', '- ', '', (k) => `<ul><li>${'- '.repeat(k - 2)}-</li></ul>`],
    ['', '1. ', '', (k) => `<ol><li>${'1. '.repeat(k - 2)}1.</li></ol>`],
    ['', '-', '', () => '<hr>'],
    ['', '```\n', '', (k) => '<pre><code></code></pre>'.repeat(k / 2)],
    ['', '- a\n  b\n', '', (k) => `<ul>${'<li>a<br>b</li>'.repeat(k)}</ul>`],
    ['', ' ', 'x', (k) => `<p>${' '.repeat(k)}x</p>`],
  ];
  for (const [before, unit, after, html] of cases) {
    const [text, k] = repeated(unit);
    assert.ok(app.formatMessage(before + text + after) === html(k), JSON.stringify(before + unit + after));
  }
});

test('a mebibyte of reasoning tags splits to the blocks the pattern gives', () => {
  const cases = [
    ['', '<think>', '', (k) => ['<think>'.repeat(k), []]],
    ['', '<THINK>', '</think>', (k) => ['', ['<THINK>'.repeat(k - 1)]]],
    ['<think>a</think>', '<think>b', '', (k) => ['<think>b'.repeat(k), ['a']]],
    ['', '<think>a</think>', '', (k) => ['', Array(k).fill('a')]],
    ['', '</think>', '', (k) => ['</think>'.repeat(k), []]],
  ];
  for (const [before, unit, after, expected] of cases) {
    const [text, k] = repeated(unit);
    const [visible, blocks] = expected(k);
    const split = app.splitVisibleContentAndReasoning(before + text + after);
    assert.ok(split.visible === visible, JSON.stringify(before + unit + after));
    assert.deepEqual(Array.from(split.reasoningBlocks), blocks, JSON.stringify(before + unit + after));
  }
});
