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
