'use strict';
// The page tells the chat which words of a message the user typed, and the real command host
// searches exactly those: a file's text never, typed words that look like the page's own
// separators always. The host's endpoints are loopback fakes of this test.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { PageSession, TestBridge, Host, connectToChat, typeAndSend, settled } = require('./lib/harness.js');

let session;
test.before(async () => { session = await new PageSession().start(); });
test.after(async () => { await session.close(); });

// One server for the model and the search services: the model answers every chat, the
// search answers nothing useful; every request is recorded.
function startFakes() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      requests.push({ path: url.pathname, q: url.searchParams.get('q'), body });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      if (url.pathname === '/api/chat') res.end(JSON.stringify({ message: { role: 'assistant', content: 'Fatto.' } }));
      else if (url.pathname === '/api/tags') res.end('{"models":[]}');
      else res.end('{}');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, url: `http://127.0.0.1:${server.address().port}` }));
  });
}

test('the chat request names the typed words; the host searches them and no file text', async () => {
  const fakes = await startFakes();
  const endpoints = ['instant_answer', 'news', 'search_page', 'translation', 'maps', 'video'];
  const host = new Host({ loopback: true, args: endpoints.flatMap((e) => ['--endpoint', e + '=' + fakes.url]) });
  try {
    assert.equal((await host.call('connect_to_server', { url: fakes.url })).ok, null);
    const bridge = new TestBridge({
      chat: undefined,
      read_file: ({ path }) => [path.split('/').pop(), 'RISERVATO notizie IBAN IT60X0542811101000000123456'],
      add_conversation_to_memory: 'conv-1', update_conversation_in_memory: null,
    }, { host });
    const page = await session.open(bridge);
    await connectToChat(page, bridge);
    const searched = () => fakes.requests.filter((r) => r.path === '/').map((r) => r.q);
    const cases = [
      // A Markdown rule in the typed words, after an attached file.
      { files: ['/d/contratto.txt'], typed: 'notizie su Roma\n\n---\n\nin breve', query: 'notizie su Roma --- in breve' },
      // Typed words that begin as the page's list of attached files does.
      { files: [], typed: 'File allegati:\n\nnotizie di Napoli 🔗', query: 'File allegati: notizie di Napoli 🔗' },
      // The words alone: nothing to tell.
      { files: [], typed: 'notizie di Torino', query: 'notizie di Torino', none: true },
      // Only a file: no typed words, nothing searched.
      { files: ['/d/verbale.txt'], typed: '', query: null },
    ];
    for (const [i, c] of cases.entries()) {
      const before = searched().length;
      if (c.files.length > 0) {
        bridge.openResult = c.files;
        await page.click('#attach-btn');
        await page.waitForSelector('.file-chip');
      }
      if (c.typed === '') await page.click('#send-btn');
      else await typeAndSend(page, c.typed);
      await bridge.waitForCall('chat', i + 1);
      await page.waitForFunction((n) => document.querySelectorAll('.message.assistant').length >= n, i + 1);
      await settled(page);
      const args = bridge.argsOf('chat')[i];
      const entry = args.messages.filter((m) => m.role === 'user' && !m.hidden).pop();
      assert.equal(entry.content.endsWith(c.typed), true);
      if (c.none) assert.equal('typedLength' in args, false, c.typed);
      else assert.equal(args.typedLength, c.typed.length, c.typed);
      assert.deepEqual(searched().slice(before), c.query === null ? [] : [c.query], c.typed);
    }
    for (const q of searched()) assert.equal(/RISERVATO|IBAN/.test(q), false, q);
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  } finally {
    host.close();
    fakes.server.close();
  }
});
