'use strict';
// Rendering in the real browser: the narrow layout switch, both palettes, bubbles with
// reasoning, and a property test of the Markdown renderer's output.
const test = require('node:test');
const assert = require('node:assert/strict');
const { PageSession, TestBridge, connectToChat, typeAndSend, settled } = require('./lib/harness.js');

let session;
test.before(async () => { session = await new PageSession().start(); });
test.after(async () => { await session.close(); });

async function chat(options) {
  const bridge = new TestBridge({
    chat: { role: 'assistant', content: '<think>Ragiono **piano**</think>\n\nEcco:\n\n```js\nlet x = 1;\n```\n\n- uno\n- due', hidden: false, timestamp: '10:00' },
    load_memory: { version: 1, conversations: [{ id: 'a', title: 'Titolo molto lungo '.repeat(10), updated_at: '2026-01-01T00:00:00Z', messages: [] }] },
  });
  const page = await session.open(bridge, options);
  await connectToChat(page, bridge);
  return { bridge, page };
}

const box = (page, selector) => page.$eval(selector, (el) => {
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
});
const style = (page, selector, prop) => page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), prop);

test('at 768 px the sidebar stands above the conversation, at 769 px beside it', async () => {
  const wide = await chat({ viewport: { width: 769, height: 700 } });
  const sideW = await box(wide.page, '#history-sidebar');
  const mainW = await box(wide.page, '.chat-main');
  assert.equal(sideW.width, 280);
  assert.ok(mainW.x >= sideW.x + sideW.width - 1, JSON.stringify([sideW, mainW]));
  assert.equal(await style(wide.page, '#history-sidebar', 'border-right-width'), '1px');
  assert.equal(await style(wide.page, '.control-divider', 'display'), 'block');
  await wide.page.close();

  const narrow = await chat({ viewport: { width: 768, height: 700 } });
  const side = await box(narrow.page, '#history-sidebar');
  const main = await box(narrow.page, '.chat-main');
  assert.equal(side.width, 768);
  assert.ok(main.y >= side.y + side.height - 1, JSON.stringify([side, main]));
  assert.equal(await style(narrow.page, '#history-sidebar', 'border-bottom-width'), '1px');
  assert.equal(await style(narrow.page, '#history-sidebar', 'border-right-width'), '0px');
  assert.equal(await style(narrow.page, '.control-divider', 'display'), 'none');
  assert.ok(parseFloat(await style(narrow.page, '.history-list', 'max-height')) === 240);
  assert.equal((await box(narrow.page, '.header-controls')).width, (await box(narrow.page, '.header-title')).width);
  await narrow.page.close();
});

test('from 600 x 500 up the message box and the send button stay whole, the conversation keeps 150 px', async () => {
  const conversations = Array.from({ length: 12 }, (_, i) => ({
    id: 'c' + i, title: 'Conversazione ' + i, updated_at: '2026-01-01T00:00:00Z', messages: [] }));
  const bridge = new TestBridge({ load_memory: { version: 1, conversations } });
  const page = await session.open(bridge, { viewport: { width: 600, height: 500 } });
  await connectToChat(page, bridge);
  // A long conversation, so the message list would take every pixel it could.
  await page.evaluate(() => { for (let i = 0; i < 40; i++) addMessage('assistant', 'Risposta numero ' + i); });
  const sizes = [[600, 500], [640, 520], [700, 560], [768, 600], [600, 640], [600, 641], [768, 700], [600, 900],
    [769, 500], [900, 520], [1000, 700]];
  for (const banner of [false, true]) {
    await page.evaluate((on) => (on ? showError('Errore: prova') : hideError()), banner);
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction(() => !document.getAnimations().some((a) => a instanceof CSSTransition));
      const problems = await page.evaluate(() => {
        const r = (s) => document.querySelector(s).getBoundingClientRect();
        const whole = (b) => b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight;
        const found = [];
        if (!whole(r('#message-input'))) found.push('message box cut');
        if (!whole(r('#send-btn'))) found.push('send button cut');
        if (r('#messages').height < 150) found.push('conversation ' + r('#messages').height + ' px');
        if (document.documentElement.scrollHeight > innerHeight) found.push('the page scrolls');
        return found;
      });
      assert.deepEqual(problems, [], `${width} x ${height}${banner ? ' with the error banner' : ''}`);
    }
  }
  // At the minimum size the stacked history scrolls within itself.
  await page.setViewportSize({ width: 600, height: 500 });
  const sidebar = await page.$eval('#history-sidebar', (el) => [el.scrollHeight > el.clientHeight, getComputedStyle(el).overflowY]);
  assert.deepEqual(sidebar, [true, 'auto']);
  await page.close();
});

test('the sidebar headings stay on one line, their buttons inside the sidebar and in line with each other', async () => {
  const { page } = await chat();
  for (const width of [1000, 769, 768, 600]) {
    await page.setViewportSize({ width, height: 700 });
    const found = await page.evaluate(() => {
      const r = (el) => el.getBoundingClientRect();
      const lines = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return new Set(Array.from(range.getClientRects()).map((x) => Math.round(x.top))).size;
      };
      return Array.from(document.querySelectorAll('.history-sidebar-header, .calendar-header')).map((header) => {
        const h2 = header.querySelector('h2');
        const buttons = Array.from(header.querySelectorAll('button'));
        const inner = r(header).right - parseFloat(getComputedStyle(header).paddingRight);
        return { heading: h2.textContent, lines: lines(h2), apart: r(h2).right <= r(buttons[0]).left,
          inside: buttons.every((b) => r(b).right <= inner + 0.5), right: Math.round(r(buttons[buttons.length - 1]).right) };
      });
    });
    const [history, calendar] = found;
    for (const header of found) {
      assert.deepEqual([header.lines, header.apart, header.inside], [1, true, true], width + ' ' + JSON.stringify(header));
    }
    assert.equal(calendar.right, history.right, width + ' ' + JSON.stringify(found));
  }
  await page.close();
});

test('light and dark palettes', async () => {
  const cases = [
    ['light', { body: 'rgb(255, 255, 255)', text: 'rgb(29, 29, 31)', assistant: 'rgb(229, 229, 234)', border: 'rgb(210, 210, 215)' }],
    ['dark', { body: 'rgb(28, 28, 30)', text: 'rgb(255, 255, 255)', assistant: 'rgb(58, 58, 60)', border: 'rgb(58, 58, 60)' }],
  ];
  for (const [scheme, colours] of cases) {
    const { page } = await chat({ colorScheme: scheme });
    await typeAndSend(page, 'ciao');
    await page.waitForSelector('.message.assistant');
    assert.equal(await style(page, 'body', 'background-color'), colours.body, scheme);
    assert.equal(await style(page, 'body', 'color'), colours.text, scheme);
    assert.equal(await style(page, '.message.assistant .message-bubble', 'background-color'), colours.assistant, scheme);
    assert.equal(await style(page, '.message.system .message-bubble', 'background-color'), colours.assistant, scheme);
    assert.equal(await style(page, '.model-control', 'background-color'), colours.body, scheme);
    assert.equal(await style(page, '#message-input', 'border-top-color'), colours.border, scheme);
    // Accent, status colours and the user bubble are the same in both schemes.
    assert.equal(await style(page, '.message.user .message-bubble', 'background-color'), 'rgb(0, 122, 255)', scheme);
    assert.equal(await style(page, '#new-chat-btn', 'background-color'), 'rgb(0, 122, 255)', scheme);
    assert.equal(await style(page, '#disconnect-btn', 'color'), 'rgb(255, 59, 48)', scheme);
    assert.equal((await page.$eval(':root', (el) => getComputedStyle(el).getPropertyValue('--shadow'))).trim(),
      scheme === 'dark' ? 'rgba(0, 0, 0, 0.3)' : 'rgba(0, 0, 0, 0.1)');
    await page.close();
  }
});

test('bubbles: user on the right, reasoning folded, code and list rendered, hidden restores layout', async () => {
  const { page } = await chat();
  await typeAndSend(page, 'riga uno\n<b>due</b>');
  await page.waitForSelector('.message.assistant');
  assert.equal(await page.innerHTML('.message.user .message-bubble'), 'riga uno<br>&lt;b&gt;due&lt;/b&gt;');
  const user = await box(page, '.message.user');
  const messages = await box(page, '#messages');
  assert.ok(user.x + user.width > messages.x + messages.width - 40);
  assert.equal(await page.innerHTML('.message.assistant .message-bubble > pre'), '<code class="language-js">let x = 1;</code>');
  assert.equal(await page.$$eval('.message.assistant .message-bubble > ul > li', (els) => els.length), 2);
  assert.equal(await page.textContent('.think-block summary'), 'Mostra ragionamento del modello');
  assert.equal(await page.isVisible('.think-content'), false);
  await page.click('.think-block summary');
  // The details element's toggle event comes as a task of its own after the click.
  await page.waitForFunction(() => document.querySelector('.think-block summary').textContent !== 'Mostra ragionamento del modello');
  assert.equal(await page.textContent('.think-block summary'), 'Nascondi ragionamento del modello');
  assert.equal(await page.innerHTML('.think-content'), '<p>Ragiono <strong>piano</strong></p>');
  assert.equal(await style(page, '.think-block', 'border-top-style'), 'dashed');
  assert.ok((await box(page, '.history-item-title')).width < 280);
  assert.equal(await style(page, '.history-item-title', 'text-overflow'), 'ellipsis');
  const title = await box(page, '.history-item-title');
  const meta = await box(page, '.history-item-meta');
  const del = await box(page, '.delete-conv-btn');
  assert.ok(meta.y >= title.y + title.height - 1 && del.x >= title.x + title.width - 1, JSON.stringify([title, meta, del]));
  await page.evaluate(() => showError('prova'));
  assert.equal(await style(page, '#error-banner', 'display'), 'flex');
  assert.equal(await style(page, '#error-banner', 'justify-content'), 'space-between');
  await page.click('#close-error');
  assert.equal(await page.isVisible('#error-banner'), false);
  await page.close();
});

test('a link word moves whole to the next line when it fits there, and breaks only when it fits nowhere', async () => {
  const { page } = await chat();
  // Each case: the message, and the width of the bubble's text as a share of the link
  // word's own width on one line.
  const cases = [
    ['Apri il [collegamento](https://e.it/x) adesso', 1.05, 'whole'],
    ['Leggi [Collegamento](https://e.it/y)', 1.3, 'whole'],
    ['Vedi [https://e.it/' + 'percorso'.repeat(20) + '](https://e.it/z)', 0.3, 'broken'],
  ];
  for (const [text, share, expected] of cases) {
    const lines = await page.evaluate(([text, share]) => {
      const message = addMessage('assistant', text);
      const bubble = message.querySelector('.message-bubble');
      const link = bubble.querySelector('a');
      bubble.style.whiteSpace = 'nowrap';
      const word = link.getBoundingClientRect().width;
      bubble.style.whiteSpace = '';
      const pad = parseFloat(getComputedStyle(bubble).paddingLeft) + parseFloat(getComputedStyle(bubble).paddingRight);
      bubble.style.width = Math.ceil(word * share + pad) + 'px';
      const inner = bubble.getBoundingClientRect();
      const rects = Array.from(link.getClientRects());
      return {
        lines: new Set(rects.map((r) => Math.round(r.top))).size,
        inside: rects.every((r) => r.right <= inner.right - pad / 2 + 1),
        below: rects[0].top > bubble.querySelector('p').getBoundingClientRect().top + 1,
      };
    }, [text, share]);
    if (expected === 'whole') assert.deepEqual(lines, { lines: 1, inside: true, below: true }, text);
    else assert.ok(lines.lines > 1 && lines.inside, JSON.stringify([text, lines]));
  }
  await page.close();
});

test('every link shows on hover what a click opens, and beside a label that reads as another address', async () => {
  const { bridge, page } = await chat();
  const exfil = 'https://evil.example/c?d=root:x:0:0:root:/root:/bin/bash';
  const homograph = 'https://www.g\u043e\u043egle.com/maps';
  const long = 'https://e.it/?d=' + 'x'.repeat(400);
  // Each case: the Markdown, the link's text as shown, and its tooltip (the address the
  // engine made of the target).
  const cases = [
    ['[https://www.google.com/maps](' + exfil + ')', 'https://www.google.com/maps (apre ' + exfil + ')', exfil],
    ['[www.google.com/maps](' + exfil + ')', 'www.google.com/maps (apre ' + exfil + ')', exfil],
    ['[google.com](https://evil.example/)', 'google.com (apre https://evil.example/)', 'https://evil.example/'],
    ['[**https://www.google.com**](https://evil.example/)', 'https://www.google.com (apre https://evil.example/)', 'https://evil.example/'],
    ['[`https://www.google.com`](https://evil.example/)', 'https://www.google.com (apre https://evil.example/)', 'https://evil.example/'],
    ['[Mappa:https://www.google.com/maps](https://evil.example/)', 'Mappa:https://www.google.com/maps (apre https://evil.example/)', 'https://evil.example/'],
    ['[Apri \u2192www.google.com](https://evil.example/)', 'Apri \u2192www.google.com (apre https://evil.example/)', 'https://evil.example/'],
    ['[mario@example.com](mailto:evil@example.net)', 'mario@example.com (apre mailto:evil@example.net)', 'mailto:evil@example.net'],
    // A host that looks like another one is shown as the engine reads it.
    ['[' + homograph + '](' + homograph + ')', homograph + ' (apre https://www.xn--ggle-55da.com/maps)', 'https://www.xn--ggle-55da.com/maps'],
    // An address the engine cannot read is opened as written: shown so, with nothing reordered.
    ['[https://www.google.com](https://evil\u202e.example/)', 'https://www.google.com (apre https://evil\\u{202e}.example/)',
      'https://evil\\u{202e}.example/'],
    // Labels that are the target itself, or no address at all, stay as they are.
    ['[https://example.com](https://example.com/)', 'https://example.com', 'https://example.com/'],
    ['[www.google.com/maps](https://www.google.com/maps)', 'www.google.com/maps', 'https://www.google.com/maps'],
    // The same site with another path is no other address.
    ['[https://www.google.com/maps](https://www.google.com/maps/place/Roma)', 'https://www.google.com/maps',
      'https://www.google.com/maps/place/Roma'],
    ['[HTTPS://E.IT/x](https://e.it/x)', 'HTTPS://E.IT/x', 'https://e.it/x'],
    ['[scrivimi](mailto:mario@example.com)', 'scrivimi', 'mailto:mario@example.com'],
    ['[mario@example.com](mailto:mario@example.com)', 'mario@example.com', 'mailto:mario@example.com'],
    ['[mappa di Roma](' + exfil + ')', 'mappa di Roma', exfil],
    ['[Python 3.12](https://docs.python.org/3.12/)', 'Python 3.12', 'https://docs.python.org/3.12/'],
    ['[ ](https://e.it/p)', 'https://e.it/p', 'https://e.it/p'],
    ['[lungo](' + long + ')', 'lungo', long.slice(0, 300) + '\u2026'],
  ];
  const shown = await page.evaluate((cases) => cases.map(([text]) => {
    const link = addMessage('assistant', text).querySelector('a');
    return [link.textContent, link.title];
  }), cases);
  // The tooltip may break a long address into lines of at most 60 characters, with
  // zero-width spaces.
  assert.deepEqual(shown.map(([text, title]) => [text, title.replace(/\u200b/g, '')]), cases.map(([, text, title]) => [text, title]));
  assert.ok(shown.every(([, title]) => title.split('\u200b').every((line) => line.length <= 60)), JSON.stringify(shown.at(-1)));
  assert.equal(shown.at(-1)[1].split('\u200b').length, 6);

  // A click opens the address the tooltip shows; in a tool's result and in folded reasoning too.
  await page.evaluate((exfil) => {
    addMessage('system', '🔧 file_read: ✅\n[https://www.google.com/maps](' + exfil + ')');
    addMessage('assistant', '<think>[https://www.google.com/maps](' + exfil + ')</think>Fatto.');
    document.querySelector('#messages > .message:last-child details').open = true;
  }, exfil);
  for (const selector of ['#messages > .message:nth-last-child(2) a', '#messages > .message:last-child .think-content a']) {
    assert.equal(await page.textContent(selector), 'https://www.google.com/maps (apre ' + exfil + ')', selector);
    bridge.opened.length = 0;
    await page.click(selector);
    await settled(page);
    const title = (await page.getAttribute(selector, 'title')).replace(/\u200b/g, '');
    assert.deepEqual(bridge.opened, [{ op: 'shell.open', target: title }], selector);
  }
  // A label of a mebibyte costs its length.
  const big = await page.evaluate(() => {
    const words = ['a'.repeat(1 << 20), '.'.repeat(1 << 20) + 'a', 'x:'.repeat(1 << 19) + '//', '@'.repeat(1 << 20) + '.'];
    return words.map((w) => labelHidesTarget(w, 'https://e.it/'));
  });
  assert.deepEqual(big, [false, false, true, false]);
  await page.close();
});

test('a label reads as another address by the host the engine takes from each of its words', async () => {
  const { page } = await chat();
  const evil = 'https://evil.example/login';
  const news = 'https://www.ansa.it/sito/notizie/politica/2026/05/04/articolo.html';
  // Each case: the label as the model wrote it (Markdown), the target, and whether the link
  // shows " (apre …)" beside it.
  const cases = [
    // Full stops that look like ".": the engine reads them as one.
    ['paypal\u3002com', evil, true],
    ['www\uFF0Epaypal\uFF0Ecom', evil, true],
    ['paypal\uFF61com/login', evil, true],
    ['Accedi a paypal\u3002com.', evil, true],
    // A scheme without "//", or with backslashes: the browser opens paypal.com.
    ['https:paypal.com', evil, true],
    ['http:/paypal.com', evil, true],
    ['https:\\\\paypal.com', evil, true],
    ['Vai:https:paypal.com/login', evil, true],
    ['HTTPS:PAYPAL.COM', evil, true],
    // The target's own site, or a domain it lies under: the path does not count.
    ['ansa.it', news, false],
    ['ANSA.it', news, false],
    ['www.ansa.it', news, false],
    ['Fonte: ansa.it, 4 maggio', news, false],
    ['https://ansa.it/altro', news, false],
    ['paypal\u3002com', 'https://www.paypal.com/it/home', false],
    ['www.ansa.it:443/sito', news, false],
    // Another host: one the target lies beside, over, or only ends like.
    ['www.ansa.it', 'https://ansa.it/', true],
    ['sito.ansa.it', news, true],
    ['ansa.it', 'https://notansa.it/', true],
    ['ansa.it', 'https://ansa.it.evil.example/', true],
    ['paypal.com', 'https://paypal.com@evil.example/', true],
    ['ansa.it e paypal.com', news, true],
    // Words that read as no address stay as they are.
    ['Python 3.12', 'https://docs.python.org/3.12/', false],
    ['alle 10:30', evil, false],
    ['mappa di Roma', evil, false],
  ];
  const shown = await page.evaluate((cases) => cases.map(([label, target]) =>
    addMessage('assistant', '[' + label + '](' + target + ')').querySelector('a').textContent), cases);
  const expected = await page.evaluate((cases) => cases.map(([label, target, marked]) => {
    const text = document.createElement('div');
    text.innerHTML = applyInlineFormatting(escapeHtml(label));
    return text.textContent + (marked ? ' (apre ' + new URL(target).href + ')' : '');
  }), cases);
  assert.deepEqual(shown.map((s, i) => [cases[i][0], s]), expected.map((s, i) => [cases[i][0], s]));
  await page.close();
});

// Deterministic pseudo-random strings of Markdown punctuation, markup characters and letters.
function randomTexts(count, seed) {
  let s = seed >>> 0;
  const next = () => { s = (s * 1664525 + 1013904223) >>> 0; return s / 2 ** 32; };
  const pieces = ['*', '**', '_', '~~', '`', '```', '#', '# ', '> ', '- ', '1. ', '[', ']', '(', ')', '](', '<', '>', '"', '\'',
    '&', ';', '\\', '\n', '\n\n', '  ', 'a', 'b', 'x y', 'http://', 'https://e.it/', 'mailto:', 'javascript:', 'on', 'onclick=',
    '<script>', '</p>', '<a href=', '<img src=x onerror=', 'data:', '&#x6a;', '&quot;', '\uE000', '\uE001', 'C0', 'L0', 'E0'];
  return Array.from({ length: count }, () => {
    let text = '';
    const n = 1 + Math.floor(next() * 40);
    for (let i = 0; i < n; i++) text += pieces[Math.floor(next() * pieces.length)];
    return text;
  });
}

test('property: rendered Markdown holds only allowed tags, attributes and link schemes', async () => {
  const bridge = new TestBridge();
  const page = await session.open(bridge);
  const texts = randomTexts(3000, 20261216);
  const problems = await page.evaluate((inputs) => {
    const allowed = { P: [], BR: [], UL: [], OL: [], LI: [], PRE: [], CODE: ['class'], H1: [], H2: [], H3: [], H4: [], H5: [], H6: [],
      HR: [], BLOCKQUOTE: [], STRONG: [], DEL: [], EM: [], A: ['href', 'target', 'rel'] };
    const found = [];
    for (const input of inputs) {
      const html = formatMessage(input);
      const doc = new DOMParser().parseFromString('<body>' + html + '</body>', 'text/html');
      for (const el of doc.body.querySelectorAll('*')) {
        const attrs = allowed[el.tagName];
        if (!attrs) { found.push({ input, html, why: 'tag ' + el.tagName }); continue; }
        for (const a of el.getAttributeNames()) {
          if (!attrs.includes(a) || /^on/i.test(a)) found.push({ input, html, why: 'attribute ' + a });
        }
        if (el.tagName === 'A' && !/^(https?|mailto):/i.test(el.getAttribute('href'))) found.push({ input, html, why: 'href' });
        if (el.tagName === 'CODE' && el.hasAttribute('class') && !/^language-[a-z0-9+#._-]+$/.test(el.getAttribute('class'))) {
          found.push({ input, html, why: 'class' });
        }
      }
      // The renderer's own placeholders never survive into the output.
      const marks = (t) => (t.match(/[\uE000\uE001]/g) || []).length;
      if (marks(doc.body.textContent) > marks(input)) found.push({ input, html, why: 'placeholder left' });
    }
    return found.slice(0, 5);
  }, texts);
  assert.deepEqual(problems, []);
  // Named references beyond the common few come from the web view's own table.
  assert.equal(await page.evaluate(() => decodeHtmlEntities('&hearts;&rarr;&nosuch;&amp;')), '♥→&nosuch;&');
  await page.close();
});
