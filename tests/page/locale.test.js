'use strict';
// The page's one locale for dates and times: the web view's language when it is a valid
// language tag, else Italian. Under LANG=C.UTF-8 WebKit reports the language "C".
const test = require('node:test');
const assert = require('node:assert/strict');
const { PageSession, TestBridge, fakeStores, connectToChat, typeAndSend } = require('./lib/harness.js');

let session;
test.before(async () => { session = await new PageSession().start(); });
test.after(async () => { await session.close(); });

const UPDATED = '2026-03-05T14:07:00Z';
const STORED = {
  id: 'old', title: 'Vecchia', created_at: UPDATED, updated_at: UPDATED, model: 'llama3:8b',
  messages: [{ role: 'user', content: 'vecchia domanda', hidden: false, timestamp: null }],
};
const EVENT = {
  id: 'e1', title: 'Riunione', description: null, start: '2026-05-14T13:30:00Z', end: null, source_text: 'x',
  created_at: UPDATED, updated_at: UPDATED,
};

// What the browser's own formatting gives for `locale`, and the clock now.
function expectedTexts(page, locale) {
  return page.evaluate(([l, updated, start]) => {
    const hm = { hour: '2-digit', minute: '2-digit' };
    const d = new Date(updated);
    const s = new Date(start);
    const e = new Date(s.getTime() + 3600000);
    return {
      dateTime: d.toLocaleDateString(l) + ' ' + d.toLocaleTimeString(l, hm),
      event: s.toLocaleDateString(l, { day: '2-digit', month: 'short', year: 'numeric' }) + ' · ' +
        s.toLocaleTimeString(l, hm) + ' - ' + e.toLocaleTimeString(l, hm),
      clock: new Date().toLocaleTimeString(l, hm),
    };
  }, [locale, UPDATED, EVENT.start]);
}

test('connect, send and the lists under an invalid web-view language, in Italian; a valid one is followed', async () => {
  const cases = [['C', 'it-IT'], ['c', 'it-IT'], ['en_US', 'it-IT'], ['', 'it-IT'], ['de-DE', 'de-DE'], ['en-US', 'en-US']];
  for (const [language, locale] of cases) {
    const stores = fakeStores();
    stores.memory.conversations.push(JSON.parse(JSON.stringify(STORED)));
    stores.calendar.push({ ...EVENT });
    const bridge = new TestBridge({
      ...stores.script,
      chat: { role: 'assistant', content: 'Ecco.', hidden: false, timestamp: '15:31' },
    });
    const page = await session.open(bridge, { language });
    const where = JSON.stringify(language);
    assert.equal(await page.evaluate(() => navigator.language), language, where);
    if (language !== locale) {
      // The condition is real: the browser refuses this tag.
      assert.equal(await page.evaluate((l) => {
        try { new Date().toLocaleTimeString(l); return 'accepted'; } catch (_) { return 'refused'; }
      }, language), 'refused', where);
    }
    const before = await expectedTexts(page, locale);
    assert.deepEqual(await page.$$eval('.history-item-meta span:first-child', (els) => els.map((e) => e.textContent)),
      ['📅 ' + before.dateTime], where);
    assert.equal(await page.textContent('.calendar-event-date'), before.event, where);

    await connectToChat(page, bridge);
    await typeAndSend(page, 'Ciao, come va?');
    await page.waitForSelector('.message.assistant');
    const after = await expectedTexts(page, locale);
    const clocks = new Set([before.clock, after.clock]);
    for (const stamp of await page.$$eval('.message.system .message-timestamp, .message.user .message-timestamp',
      (els) => els.map((e) => e.textContent))) {
      assert.ok(clocks.has(stamp), where + ': ' + stamp + ' not in ' + [...clocks]);
    }
    // The digest of the stored conversation names its date in the same locale.
    const preamble = bridge.argsOf('chat')[0].messages[0].content;
    assert.ok(preamble.includes('Conversazione "Vecchia" (' + before.dateTime + ')'), where);
    assert.deepEqual(page.pageErrors, [], where);
    assert.equal(await page.isVisible('#error-banner'), false, where);
    await page.close();
  }
});
