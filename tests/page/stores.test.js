'use strict';
// Conversation history, calendar panel, SQL and settings dialogs in Chromium, with
// in-memory stand-ins for the stores.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PageSession, TestBridge, Host, FORWARD, fakeStores, connectToChat, typeAndSend, settled } = require('./lib/harness.js');

let session;
test.before(async () => { session = await new PageSession().start(); });
test.after(async () => { await session.close(); });

const fence = (tool) => '```json\n' + JSON.stringify({ tool, parameters: {} }) + '\n```';
const count = (bridge, cmd) => bridge.commands().filter((c) => c === cmd).length;

function script(stores, answers = ['Risposta']) {
  let turn = 0;
  return {
    ...stores.script,
    chat: () => ({ role: 'assistant', content: answers[Math.min(turn++, answers.length - 1)], hidden: false, timestamp: '09:00' }),
    parse_tool_calls: ({ response }) => (response.includes('```json')
      ? [{ tool_name: 'shell_execute', parameters: {}, raw_text: '{}' }] : []),
    check_tool_dangerous: true,
  };
}

async function open(extra = {}, answers) {
  const stores = fakeStores();
  const bridge = new TestBridge({ ...script(stores, answers), ...extra });
  const page = await session.open(bridge);
  await connectToChat(page, bridge);
  return { stores, bridge, page };
}

const items = (page) => page.$$eval('.history-item', (els) => els.map((e) => ({
  title: e.querySelector('.history-item-title').textContent,
  meta: Array.from(e.querySelectorAll('.history-item-meta span'), (s) => s.textContent).slice(1),
  active: e.classList.contains('active'),
  status: e.querySelector('.history-item-status') ? e.querySelector('.history-item-status').textContent : null,
})));

test('a conversation is saved, listed, reopened and deleted', async () => {
  const { stores, bridge, page } = await open();
  await typeAndSend(page, 'Prima domanda');
  await page.waitForSelector('.message.assistant');
  await page.waitForFunction(() => document.querySelector('.history-item-meta') &&
    document.querySelector('.history-item-meta').textContent.includes('2 messaggi'));
  assert.deepEqual(await items(page), [{ title: 'Prima domanda', meta: ['💬 2 messaggi', '🤖 llama3:8b'], active: true, status: 'Conversazione attiva' }]);
  assert.equal(stores.memory.conversations[0].messages.length, 4);
  // The item holds its four parts side by side, in this order.
  assert.deepEqual(await page.$eval('.history-item', (e) => Array.from(e.children, (c) => c.className)),
    ['history-item-content', 'history-item-meta', 'history-item-status', 'history-item-actions']);

  await page.click('#new-chat-btn');
  await typeAndSend(page, 'Seconda');
  await page.waitForSelector('.message.assistant');
  await page.waitForFunction(() => document.querySelectorAll('.history-item').length === 2);
  assert.deepEqual((await items(page)).map((i) => [i.title, i.active]), [['Seconda', true], ['Prima domanda', false]]);

  await page.click('.history-item:nth-child(2)');
  await page.waitForFunction(() => document.querySelector('.history-item.active .history-item-title').textContent === 'Prima domanda');
  assert.deepEqual(await page.$$eval('.message .message-bubble', (els) => els.map((e) => e.innerText)), ['Prima domanda', 'Risposta']);
  assert.equal(await page.$$eval('.message-timestamp', (els) => els.length), 0);

  // The reopened conversation continues without a new preamble or digest.
  await typeAndSend(page, 'E poi?');
  await bridge.waitForCall('chat', 3);
  const sent = bridge.argsOf('chat')[2].messages;
  assert.deepEqual(sent.map((m) => m.content.slice(0, 10)), ['IMPORTANTE', 'Perfetto! ', 'Prima doma', 'Risposta', 'E poi?']);
  assert.equal(sent.filter((m) => m.content.includes('MEMORIA UTENTE')).length, 0);

  bridge.confirmAnswers.push(false);
  await page.click('.history-item.active .delete-conv-btn');
  await bridge.waitFor((b) => b.confirms.length === 1, 'question');
  await settled(page);
  assert.equal(bridge.commands().includes('delete_conversation_from_memory'), false);
  assert.equal(stores.memory.conversations.length, 2);
  assert.deepEqual(bridge.confirms, ['Eliminare questa conversazione?']);

  await page.click('.history-item.active .delete-conv-btn');
  await page.waitForFunction(() => document.querySelectorAll('.history-item').length === 1);
  assert.equal(stores.memory.conversations.length, 1);
  assert.equal(await page.textContent('.empty-title'), 'Inizia una conversazione');
  assert.deepEqual((await items(page)).map((i) => [i.title, i.active]), [['Seconda', false]]);
  await page.close();
});

test('opening a stored conversation first saves the unsaved tail of the open one', async () => {
  // The answer that called a tool is stored when its turn ends; here the tool still runs.
  let release;
  const running = new Promise((r) => { release = r; });
  const { stores, bridge, page } = await open({
    check_tool_dangerous: false,
    execute_tool: async ({ toolCall }) => {
      await running;
      return { success: true, output: 'ok', error: null, tool_name: toolCall.tool_name };
    },
  }, ['Risposta', 'Uso un tool\n' + fence('shell_execute')]);
  await typeAndSend(page, 'Vecchia');
  await page.waitForSelector('.message.assistant');
  await page.click('#new-chat-btn');
  await typeAndSend(page, 'Nuova con tool');
  await bridge.waitForCall('execute_tool');
  const tail = stores.memory.conversations.find((c) => c.title === 'Nuova con tool');
  assert.equal(tail.messages.filter((m) => !m.hidden).length, 1);

  await page.click('.history-item:not(.active)');
  await page.waitForFunction(() => document.querySelector('.history-item.active .history-item-title').textContent === 'Vecchia');
  assert.deepEqual(tail.messages.filter((m) => !m.hidden).map((m) => m.content), ['Nuova con tool', 'Uso un tool\n' + fence('shell_execute')]);
  // The tool's late result goes into its own conversation, with a note that the model did
  // not get it; the conversation opened stays as it was.
  const opened = JSON.stringify(stores.memory.conversations.find((c) => c.title === 'Vecchia'));
  release();
  await settled(page);
  assert.deepEqual(tail.messages.slice(4).map((m) => [m.role, m.hidden, m.content]), [
    ['user', true, '**Risultato Tool:** shell_execute\nok'],
    ['system', false, '⚠️ Il risultato del tool non è stato inviato al modello: la conversazione non era aperta. Scrivi di nuovo per continuare.']]);
  assert.equal(JSON.stringify(stores.memory.conversations.find((c) => c.title === 'Vecchia')), opened);
  await page.close();
});

const problems = (page) => page.$$eval('#history-list .history-store-error', (els) => els.map((e) => e.innerText));

test('a memory file that cannot be read is named in the history, left as it is, and never written over', async () => {
  const host = new Host();
  try {
    const dir = path.join(host.home, 'data', 'Corvane');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'memory.json');
    // "Caffè" saved by another program in Latin-1: the one byte 0xE8.
    const record = (title) => '{\n  "version": 1,\n  "conversations": [\n    {\n      "id": "a",\n      "title": "' + title +
      '",\n      "messages": [],\n      "created_at": "2026-01-01T00:00:00Z",\n      "updated_at": "2026-01-01T00:00:00Z",\n' +
      '      "model": null\n    }\n  ]\n}';
    const latin1 = Buffer.from(record('Caff\u00e8'), 'latin1');
    fs.writeFileSync(file, latin1);
    const bridge = new TestBridge({
      load_memory: FORWARD, get_data_directory: FORWARD, add_conversation_to_memory: FORWARD,
      update_conversation_in_memory: FORWARD, clear_all_conversations: FORWARD,
    }, { host });
    const page = await session.open(bridge);
    await connectToChat(page, bridge);
    await settled(page);
    const unreadable = '⚠️ Cronologia non leggibile: Impossibile leggere il file di memoria\n' +
      'Il file è stato lasciato com\'è: ' + file + '\nFinché non sarà leggibile, le conversazioni non verranno salvate.';
    assert.deepEqual(await problems(page), [unreadable]);
    assert.equal(await page.$$eval('#history-list .empty-history, #history-list .history-item', (els) => els.length), 0);
    assert.equal(await page.isEnabled('#clear-history-btn'), false);

    // Each save is refused and said so; the file keeps its bytes.
    await typeAndSend(page, 'ciao');
    await page.waitForSelector('.message.assistant');
    await settled(page);
    assert.deepEqual(await problems(page), [unreadable, '⚠️ Conversazione non salvata: Impossibile leggere il file di memoria\n' +
      'Il file è stato lasciato com\'è: ' + file]);
    assert.deepEqual(bridge.hostAnswers.filter((a) => a.cmd === 'add_conversation_to_memory').map((a) => a.answer.error),
      ['Impossibile leggere il file di memoria', 'Impossibile leggere il file di memoria']);
    assert.deepEqual(fs.readFileSync(file), latin1);
    assert.equal(await page.isEnabled('#clear-history-btn'), false);

    // Mended by the user: the next save stores the open conversation whole, and the notes go.
    fs.writeFileSync(file, record('Caffè'));
    await typeAndSend(page, 'ancora');
    await page.waitForFunction(() => document.querySelectorAll('.message.assistant').length === 2);
    await settled(page);
    assert.deepEqual(await problems(page), []);
    assert.deepEqual((await items(page)).map((i) => [i.title, i.active]), [['ciao', true], ['Caffè', false]]);
    const saved = (await host.call('load_memory')).ok.conversations[1];
    assert.deepEqual(saved.messages.filter((m) => !m.hidden).map((m) => m.content), ['ciao', 'Risposta', 'ancora', 'Risposta']);
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  } finally {
    host.close();
  }
});

test('a save reads back only the saved conversation: the copy and the list are the store\'s, without loading it whole', async () => {
  const host = new Host();
  try {
    const day = (i) => '2026-01-' + String(1 + (i % 28)).padStart(2, '0') + 'T10:00:00Z';
    const conversations = Array.from({ length: 30 }, (_, i) => ({
      id: 'c' + i, title: 'Conversazione ' + i, created_at: day(i), updated_at: day(i), model: i % 2 ? 'llama3:8b' : null,
      messages: [{ role: 'user', content: 'domanda ' + i, hidden: false, timestamp: null },
        { role: 'assistant', content: 'risposta ' + i, hidden: false, timestamp: null }],
    }));
    assert.equal((await host.call('save_memory', { memory: { version: 1, conversations } })).ok, null);
    const stores = ['load_memory', 'get_conversation_from_memory', 'add_conversation_to_memory',
      'update_conversation_in_memory', 'delete_conversation_from_memory'];
    const bridge = new TestBridge(Object.fromEntries(stores.map((c) => [c, FORWARD])), { host });
    const page = await session.open(bridge);
    await connectToChat(page, bridge);
    await settled(page);
    const loads = count(bridge, 'load_memory');

    // An older conversation continued (its update), then a new one (its add and its update).
    await page.click('.history-item[data-id="c3"]');
    await page.waitForFunction(() => document.querySelector('.history-item.active .history-item-title').textContent === 'Conversazione 3');
    await typeAndSend(page, 'E poi?');
    await page.waitForFunction(() => document.querySelectorAll('.message.assistant').length === 2);
    await settled(page);
    assert.deepEqual((await items(page))[0], { title: 'Conversazione 3', meta: ['💬 4 messaggi', '🤖 llama3:8b'], active: true, status: 'Conversazione attiva' });
    await page.click('#new-chat-btn');
    await typeAndSend(page, 'Nuova domanda');
    await page.waitForSelector('.message.assistant');
    await settled(page);

    assert.equal(count(bridge, 'load_memory'), loads);
    assert.deepEqual(bridge.hostAnswers.filter((a) => a.cmd === 'get_conversation_from_memory').map((a) => 'ok' in a.answer),
    [true, true, true, true]);  // each send and each answer; "Nuova chat" has nothing new to store
    const stored = (await host.call('load_memory')).ok.conversations;
    assert.equal(stored.length, 31);
    assert.deepEqual(await page.evaluate(() => state.memoryConversations), stored);
    assert.deepEqual((await items(page)).slice(0, 2).map((i) => [i.title, i.meta[0], i.active]),
      [['Nuova domanda', '💬 2 messaggi', true], ['Conversazione 3', '💬 4 messaggi', false]]);
    // The list as a whole load of the store draws it.
    const drawn = await page.$eval('#history-list', (e) => e.innerHTML);
    await page.evaluate(async () => {
      await loadMemory();
      document.getElementById('history-list').innerHTML = '';
      renderHistoryList();
    });
    assert.equal(await page.$eval('#history-list', (e) => e.innerHTML), drawn);
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  } finally {
    host.close();
  }
});

test('at start-up the history is drawn from its listing while the store is on its way, as the store draws it', async () => {
  const host = new Host();
  try {
    // Past the length whose far items wait undrawn; hidden messages, models, a title to escape.
    const conversations = Array.from({ length: 240 }, (_, i) => ({
      id: 'c' + i, title: i === 7 ? '<b>Caffè & "tè"</b>' : 'Conversazione ' + i, created_at: '2026-01-01T08:00:00Z',
      updated_at: '2026-02-' + String(1 + (i % 28)).padStart(2, '0') + 'T' + String(i % 24).padStart(2, '0') + ':30:00Z',
      model: i % 3 ? 'llama3:8b' : null,
      messages: [{ role: 'user', content: 'preambolo', hidden: true, timestamp: null },
        ...Array.from({ length: i % 5 }, (_, j) => ({ role: j % 2 ? 'assistant' : 'user', content: 'm' + j, hidden: false,
          timestamp: null }))],
    }));
    assert.equal((await host.call('save_memory', { memory: { version: 1, conversations } })).ok, null);
    const heldLoad = () => {
      let release;
      const gate = new Promise((r) => { release = r; });
      return { release, load: async () => { await gate; return (await host.call('load_memory')).ok; } };
    };
    const stores = { list_conversations_in_memory: FORWARD, get_conversation_from_memory: FORWARD };

    const first = heldLoad();
    const bridge = new TestBridge({ ...stores, load_memory: first.load }, { host });
    const page = await session.open(bridge, { waitForStartup: false });
    await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length === 240);
    assert.deepEqual(bridge.commands().slice(-2), ['list_conversations_in_memory', 'load_memory']);
    assert.deepEqual(await page.evaluate(() => state.memoryConversations), []);
    assert.equal(await page.isEnabled('#clear-history-btn'), true);
    const early = await page.$eval('#history-list', (e) => e.innerHTML);
    await page.evaluate(() => { for (const el of document.querySelectorAll('.history-item')) el.fromListing = true; });
    first.release();
    await bridge.waitFor((b) => b.commands().includes('scan_services'), 'start-up scan');
    await page.waitForFunction(() => state.memoryConversations.length === 240);
    // The store drew the very same items, and kept the elements the listing made.
    assert.equal(await page.$eval('#history-list', (e) => e.innerHTML), early);
    assert.equal(await page.$$eval('.history-item', (els) => els.every((e) => e.fromListing === true)), true);
    await page.evaluate(() => {
      document.getElementById('history-list').innerHTML = '';
      renderHistoryList();
    });
    assert.equal(await page.$eval('#history-list', (e) => e.innerHTML), early);
    assert.deepEqual(page.pageErrors, []);
    await page.close();

    // An item chosen while only the listing is there opens once the store has come.
    const second = heldLoad();
    const again = new TestBridge({ ...stores, load_memory: second.load }, { host });
    const other = await session.open(again, { waitForStartup: false });
    await other.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length === 240);
    await other.evaluate(() => document.querySelector('.history-item[data-id="c9"]').click());
    assert.equal(await other.evaluate(() => state.currentConversationId), null);
    second.release();
    await other.waitForFunction(() => state.currentConversationId === 'c9');
    assert.deepEqual(await other.$$eval('#messages .message', (els) => els.map((e) => e.querySelector('.message-bubble').textContent)),
      ['m0', 'm1', 'm2', 'm3']);
    assert.equal(await other.$eval('.history-item.active', (e) => e.dataset.id), 'c9');
    assert.deepEqual(other.pageErrors, []);
    await other.close();
  } finally {
    host.close();
  }
});

test('a save that fails is named above the list until a save succeeds', async () => {
  let release;
  const answered = new Promise((r) => { release = r; });
  const { stores, bridge, page } = await open({
    get_data_directory: '/home/mrossi/.local/share/Corvane',
    chat: async () => {
      await answered;
      return { role: 'assistant', content: 'Risposta', hidden: false, timestamp: '09:00' };
    },
  });
  let refusals = 1;
  const add = bridge.script.add_conversation_to_memory;
  bridge.script.add_conversation_to_memory = (args) => {
    if (refusals-- > 0) throw 'Impossibile salvare il file di memoria';
    return add(args);
  };
  stores.memory.conversations.push({ id: 'old', title: 'Vecchia', messages: [], created_at: '2026-01-01T00:00:00Z',
    updated_at: '2026-01-01T00:00:00Z', model: null });
  await typeAndSend(page, 'ciao');
  await page.waitForSelector('#history-list .history-store-error');
  assert.deepEqual(await problems(page), ['⚠️ Conversazione non salvata: Impossibile salvare il file di memoria\n' +
    'Il file è stato lasciato com\'è: /home/mrossi/.local/share/Corvane/memory.json']);
  // The store could be read again: its conversations stay listed under the note.
  assert.deepEqual(await page.$$eval('#history-list > *', (els) => els.map((e) => e.className)),
    ['error-message history-store-error', 'history-item']);
  release();
  await page.waitForSelector('.message.assistant');
  await settled(page);
  assert.deepEqual(await problems(page), []);
  assert.deepEqual((await items(page)).map((i) => i.title), ['ciao', 'Vecchia']);
  await page.close();
});

test('a redraw after a save makes again only the saved item; every item stays as a whole redraw draws it', async () => {
  const stores = fakeStores();
  for (let i = 0; i < 300; i++) {
    const at = new Date(Date.UTC(2026, 0, 1) + i * 3600 * 1000).toISOString();
    stores.memory.conversations.push({ id: 'c' + i, title: 'Conversazione <' + i + '>', created_at: at, updated_at: at,
      model: i % 2 ? 'llama3:8b' : null, messages: [{ role: 'user', content: 'domanda', hidden: false, timestamp: null }] });
  }
  const bridge = new TestBridge(script(stores));
  const page = await session.open(bridge);
  await connectToChat(page, bridge);
  await page.click('.history-item[data-id="c10"]');
  await page.waitForSelector('.message.user');
  await page.evaluate(() => {
    window.__made = [];
    const make = historyItemRest;
    window.historyItemRest = (c, ...rest) => { window.__made.push(c.id); return make(c, ...rest); };
  });
  await typeAndSend(page, 'ancora');
  await page.waitForSelector('.message.assistant');
  await settled(page);
  // The send's save and the answer's save: each makes the saved item again, and only it.
  assert.deepEqual(await page.evaluate(() => window.__made), ['c10', 'c10']);
  assert.deepEqual((await items(page))[0], { title: 'Conversazione <10>', meta: ['💬 3 messaggi'], active: true, status: 'Conversazione attiva' });
  const drawn = await page.$$eval('#history-list .history-item', (els) => els.map((e) => e.outerHTML.replace(/ data-far=""/, '')));
  const whole = await page.evaluate(() => {
    const copy = state.memoryConversations.map((c) => JSON.parse(JSON.stringify(c)));
    state.memoryConversations = copy;
    document.getElementById('history-list').innerHTML = '';
    renderHistoryList();
    return Array.from(document.querySelectorAll('#history-list .history-item'), (e) => e.outerHTML.replace(/ data-far=""/, ''));
  });
  assert.deepEqual(drawn, whole);
  assert.equal(count(bridge, 'load_memory'), 2);
  await page.close();
});

test('clearing the history asks first; markup in stored texts stays text', async () => {
  const stores = fakeStores();
  stores.memory.conversations.push({ id: '"><b id=x>', title: '<img src=x onerror=__p=1>', model: '<i>m</i>',
    created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-02T00:00:00Z',
    messages: [{ role: 'user', content: '<script>__p=2</script>', hidden: false, timestamp: null }] });
  const bridge = new TestBridge(script(stores));
  const page = await session.open(bridge);
  await connectToChat(page, bridge);
  assert.deepEqual((await items(page))[0], { title: '<img src=x onerror=__p=1>', meta: ['💬 1 messaggi', '🤖 <i>m</i>'], active: false, status: null });
  await page.click('.history-item');
  await page.waitForSelector('.message.user');
  assert.equal(await page.textContent('.message.user .message-bubble'), '<script>__p=2</script>');
  assert.equal(await page.$$eval('#history-list img, #history-list i, #history-list b, #messages script', (els) => els.length), 0);
  assert.equal(await page.evaluate(() => window.__p), undefined);

  bridge.confirmAnswers.push(false);
  await page.click('#clear-history-btn');
  await bridge.waitFor((b) => b.confirms.length === 1, 'question');
  await settled(page);
  assert.equal(stores.memory.conversations.length, 1);
  await page.click('#clear-history-btn');
  await page.waitForSelector('.empty-history');
  assert.equal(stores.memory.conversations.length, 0);
  assert.equal(await page.isDisabled('#clear-history-btn'), true);
  assert.equal(await page.textContent('.empty-title'), 'Inizia una conversazione');
  assert.deepEqual(bridge.confirms.slice(-1), ['Sei sicuro di voler eliminare tutta la cronologia delle conversazioni?']);
  await page.close();
});

// Click listeners of each element the selector finds, through the browser's debugger.
async function clickListeners(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  const { result } = await cdp.send('Runtime.evaluate', { expression: `Array.from(document.querySelectorAll(${JSON.stringify(selector)}))` });
  const { result: props } = await cdp.send('Runtime.getProperties', { objectId: result.objectId, ownProperties: true });
  const counts = [];
  for (const p of props.filter((x) => /^\d+$/.test(x.name))) {
    const { listeners } = await cdp.send('DOMDebugger.getEventListeners', { objectId: p.value.objectId });
    counts.push(listeners.filter((l) => l.type === 'click').length);
  }
  await cdp.detach();
  return counts;
}

test('a long history: one listener serves every item, only what is near the view is drawn, the view stays put', async () => {
  const stores = fakeStores();
  for (let i = 0; i < 300; i++) {
    const at = new Date(Date.UTC(2026, 0, 1, 9, i)).toISOString();
    // Every third has a long model name: its meta line takes more rows, the item is taller.
    stores.memory.conversations.push({ id: 'c' + i, title: 'Conversazione ' + i,
      model: i % 3 ? 'llama3:8b' : 'un modello dal nome lungo che va a capo', created_at: at, updated_at: at,
      messages: [{ role: 'user', content: 'Domanda ' + i, hidden: false, timestamp: null }] });
  }
  const bridge = new TestBridge(script(stores));
  const page = await session.open(bridge);
  await connectToChat(page, bridge);
  const listeners = async () => ({ list: await clickListeners(page, '#history-list'),
    items: [...new Set(await clickListeners(page, '.history-item, .delete-conv-btn'))] });
  assert.deepEqual(await listeners(), { list: [1], items: [0] });
  assert.equal(await page.$$eval('.history-item', (els) => els.length), 300);

  // Items far from the view are in the list, whole, but not drawn until the view comes near.
  const drawn = (id) => page.$eval(`.history-item[data-id="${id}"] .history-item-title`, (e) => e.checkVisibility());
  assert.deepEqual([await drawn('c299'), await drawn('c0')], [true, false]);
  assert.equal(await page.textContent('.history-item[data-id="c0"] .history-item-title'), 'Conversazione 0');
  await page.waitForFunction(() => {
    const list = document.getElementById('history-list');
    list.scrollTop = list.scrollHeight;
    return list.lastElementChild.querySelector('.history-item-title').checkVisibility();
  });

  // Scrolling up into items not drawn yet moves the view by the scroll, and by nothing more.
  const moved = await page.evaluate(async () => {
    const list = document.getElementById('history-list');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await frames();
    const box = list.getBoundingClientRect();
    const anchor = document.elementFromPoint(box.left + 40, box.top + 10).closest('.history-item');
    const before = anchor.getBoundingClientRect().top;
    const farAbove = list.querySelectorAll('[data-far]').length;
    list.scrollTop -= box.height;
    await frames();
    return { by: anchor.getBoundingClientRect().top - before, height: box.height, drawnNow: farAbove - list.querySelectorAll('[data-far]').length };
  });
  assert.ok(moved.drawnNow > 0, JSON.stringify(moved));
  assert.ok(Math.abs(moved.by - moved.height) < 1, JSON.stringify(moved));

  // A click anywhere on the oldest item opens it; the redraw leaves it where it was.
  await page.$eval('#history-list', (list) => { list.scrollTop = list.scrollHeight; });
  await page.waitForFunction(() => document.querySelector('.history-item[data-id="c0"] .history-item-title').checkVisibility());
  const top = () => page.$eval('.history-item[data-id="c0"]', (e) => e.getBoundingClientRect().top);
  const before = await top();
  await page.click('.history-item[data-id="c0"] .history-item-meta span:last-child');
  await page.waitForSelector('.history-item.active[data-id="c0"]');
  assert.equal(await page.textContent('.message.user .message-bubble'), 'Domanda 0');
  assert.equal(await top(), before);

  // The delete button of another far item asks, deletes it and leaves the open one open.
  bridge.confirmAnswers.push(true);
  await page.click('.history-item[data-id="c1"] .delete-conv-btn');
  await page.waitForFunction(() => document.querySelectorAll('.history-item').length === 299);
  assert.deepEqual(bridge.confirms, ['Eliminare questa conversazione?']);
  assert.equal(stores.memory.conversations.some((c) => c.id === 'c1'), false);
  assert.deepEqual(await page.$$eval('.history-item.active', (els) => els.map((e) => e.dataset.id)), ['c0']);
  assert.deepEqual(await page.$$eval('.history-item', (els) => els.slice(-2).map((e) => e.dataset.id)), ['c2', 'c0']);
  assert.deepEqual(await listeners(), { list: [1], items: [0] });
  await page.close();
});

// Stored texts that markup, the escaping and the order could get wrong. A NUL makes the
// titles be escaped one by one; the HTML parser drops it from text, as it always did.
const TRICKY = [
  ['t1', '<img src=x onerror=__p=1>', '<i>m</i>', '2026-02-01T10:00:00Z'],
  ['"><b id=x>', 'a & b &amp; "c" \'d\'', 'llama3:8b', '2026-02-01T10:00:00Z'],
  ['t3', 'nul\u0000qui <b>', '', '2026-02-01T09:59:59.999Z'],
  ['t4', 'è 🎉\u2028fine', null, 'non una data'],
  ['t5', 42, 7, '2025-12-31T23:30:00.123456789Z'],
  ['t6', null, 'x"y', ''],
  ['t7', 'Domanda semplice', 'm', '2026-03-29T01:30:00Z'],
];

test('a long history put in whole: stored texts stay text, dates and order as written, what is near the view drawn at once as a scroll draws it', async () => {
  const stores = fakeStores();
  for (const [id, title, model, at] of TRICKY) {
    stores.memory.conversations.push({ id, title, model, created_at: at, updated_at: at,
      messages: [{ role: 'user', content: 'x', hidden: false, timestamp: null }, { role: 'assistant', content: 'y', hidden: true, timestamp: null }] });
  }
  for (let i = 0; i < 250; i++) {
    const at = new Date(Date.UTC(2026, 0, 1, 9, i * 7)).toISOString();
    stores.memory.conversations.push({ id: 'c' + i, title: 'Conversazione ' + i, model: i % 3 ? 'llama3:8b' : 'un modello dal nome lungo che va a capo',
      created_at: at, updated_at: at, messages: [{ role: 'user', content: 'Domanda ' + i, hidden: false, timestamp: null }] });
  }
  const bridge = new TestBridge(script(stores));
  const page = await session.open(bridge, { viewport: { width: 1000, height: 700 } });
  await connectToChat(page, bridge);

  // Every item, drawn or not, against what escapeHtml and formatDateTime make of the stored
  // texts, put into markup by the browser; newest first, ties and unreadable dates in store order.
  const seen = await page.evaluate(() => {
    const parsed = (html) => { const box = document.createElement('div'); box.innerHTML = html; return box.firstChild; };
    const order = state.memoryConversations.map((c, i) => ({ c, i, t: Number.isNaN(Date.parse(c.updated_at)) ? -Infinity : Date.parse(c.updated_at) }))
      .sort((a, b) => (b.t === a.t ? a.i - b.i : b.t - a.t)).map((k) => k.c);
    const expected = order.map((c) => ({
      id: parsed('<i data-id="' + escapeHtml(c.id) + '"></i>').getAttribute('data-id'),
      title: (parsed('<i>' + escapeHtml(c.title) + '</i>').textContent),
      meta: ['📅 ' + formatDateTime(c.updated_at), '💬 1 messaggi', ...(typeof c.model === 'string' && c.model !== '' ? ['🤖 ' + c.model] : [])],
    }));
    const shown = Array.from(document.querySelectorAll('#history-list > .history-item'), (e) => ({
      id: e.getAttribute('data-id'),
      title: e.querySelector('.history-item-title').textContent,
      meta: Array.from(e.querySelectorAll('.history-item-meta span'), (span) => span.textContent),
    }));
    const buttons = Array.from(document.querySelectorAll('#history-list .delete-conv-btn'), (b) => b.getAttribute('data-id'));
    return { expected, shown, buttons, markup: document.querySelectorAll('#history-list img, #history-list i, #history-list b').length };
  });
  assert.deepEqual(seen.shown, seen.expected);
  assert.deepEqual(seen.buttons, seen.expected.map((e) => e.id));
  assert.equal(seen.markup, 0);
  assert.deepEqual(seen.expected.slice(0, 3).map((e) => e.id), ['t7', 't1', '"><b id=x>']);
  assert.equal(seen.shown.find((e) => e.id === 't3').title, 'nulqui <b>');
  assert.equal(seen.shown.at(-1).id, 't6');

  // The list put in whole, as at start-up into a list in view, against the same list drawn by
  // the pass a scroll makes; in a narrow and in the smallest window, with the open conversation
  // (a taller item) among the first, and with the view away from the top (drawn by that pass).
  const compare = (scrolled) => page.evaluate((scroll) => {
    const list = elements.historyList;
    const drawn = () => Array.from(list.querySelectorAll(':scope > .history-item:not([data-far])'), (e) => e.dataset.id);
    const putInWhole = () => {
      // Elements the page did not make, so that the redraw puts the list in whole.
      list.innerHTML = scroll ? list.innerHTML : '';
      list.scrollTop = scroll;
      renderHistoryList();
    };
    const pass = drawHistoryNearView;
    let passes = 0;
    window.drawHistoryNearView = () => { passes += 1; pass(); };
    try {
      putInWhole();
      const atOnce = { ids: drawn(), passes, top: list.scrollTop };
      passes = 0;
      historyGeometry = null;
      putInWhole();
      return { atOnce, byPass: { ids: drawn(), passes, top: list.scrollTop } };
    } finally {
      window.drawHistoryNearView = pass;
    }
  }, scrolled);
  const check = async (where, scrolled = 0) => {
    const { atOnce, byPass } = await compare(scrolled);
    assert.ok(byPass.ids.length > 0 && byPass.passes === 1, where + JSON.stringify(byPass));
    assert.deepEqual(atOnce.ids, byPass.ids, where);
    assert.equal(atOnce.top, byPass.top, where);
    assert.equal(atOnce.passes, scrolled ? 1 : 0, where);
  };
  await check('wide');
  await page.click('.history-item:nth-child(3)');
  await page.waitForSelector('.history-item.active:nth-child(3)');
  await check('open conversation');
  await check('scrolled', 5000);
  for (const viewport of [{ width: 700, height: 900 }, { width: 600, height: 500 }]) {
    await page.setViewportSize(viewport);
    // Drawn as the window's new size makes it, which the next redraw reckons from.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await check(JSON.stringify(viewport));
  }
  assert.deepEqual(page.pageErrors, []);
  await page.close();
});

test('an appointment typed in a message reaches the calendar panel', async () => {
  const { stores, bridge, page } = await open();
  assert.equal(await page.isDisabled('#export-calendar-btn'), true);
  await typeAndSend(page, 'Domani ho la riunione alle 15. Poi si vedrà');
  await page.waitForSelector('.calendar-event');
  assert.equal(await page.textContent('.calendar-event-title'), 'Domani la riunione alle 15');
  assert.equal(await page.textContent('.calendar-event-details'), 'Domani ho la riunione alle 15');
  assert.equal(await page.textContent('#calendar-status'), 'Aggiunto 1 evento al calendario');
  const start = new Date(stores.calendar[0].start);
  assert.equal(start.getHours(), 15);
  assert.ok(bridge.commands().indexOf('add_calendar_event') < bridge.commands().indexOf('chat'));
  const line = await page.textContent('.calendar-event-date');
  assert.ok(line.includes(' · ') && line.includes(' - '), line);

  // The same appointment again is not stored twice.
  await page.waitForSelector('.message.assistant');
  await typeAndSend(page, 'domani ho la RIUNIONE, alle 15');
  await bridge.waitForCall('chat', 2);
  assert.equal(stores.calendar.length, 1);

  await page.click('#export-calendar-btn');
  assert.equal(await page.textContent('#calendar-status'), 'Calendario esportato in /root/.local/share/Corvane/calendar.ics');
  await page.click('.calendar-event-delete');
  await page.waitForSelector('.empty-calendar');
  assert.equal(await page.textContent('#calendar-status'), 'Evento eliminato');
  assert.deepEqual(bridge.confirms, ['Eliminare questo evento?']);
  await page.close();
});

test('SQL dialog: validation, success and failure texts', async () => {
  let answer = () => { throw 'Autenticazione Windows non supportata su questo sistema operativo.'; };
  const { bridge, page } = await open({ sql_connect: (args) => answer(args) });
  await page.click('#sql-config-btn');
  assert.equal(await page.isVisible('#sql-modal'), true);
  await page.fill('#sql-server', 'db.local');
  await page.click('#test-sql-btn');
  assert.equal(await page.textContent('#sql-status'), 'Server e Database sono obbligatori');
  assert.equal(await page.getAttribute('#sql-status', 'class'), 'sql-status error');
  assert.equal(bridge.commands().includes('sql_connect'), false);

  await page.fill('#sql-server', '  db.local ');
  await page.fill('#sql-database', ' vendite ');
  await page.click('#test-sql-btn');
  await page.waitForFunction(() => document.getElementById('sql-status').textContent.startsWith('✕'));
  assert.equal(await page.textContent('#sql-status'), '✕ Errore: Autenticazione Windows non supportata su questo sistema operativo.');
  assert.deepEqual(bridge.argsOf('sql_connect')[0], { server: 'db.local', database: 'vendite', authMethod: 'windows',
    username: null, password: null, trustServerCertificate: false });

  assert.equal(await page.isVisible('#sql-credentials'), false);
  await page.check('input[name="sql-auth"][value="sql"]');
  assert.equal(await page.isVisible('#sql-credentials'), true);
  await page.fill('#sql-username', 'sa ');
  await page.fill('#sql-password', ' p@ss');
  await page.check('#sql-trust-cert');
  answer = () => 'sql_1234';
  await page.click('#test-sql-btn');
  await page.waitForFunction(() => document.getElementById('sql-status').textContent.startsWith('✓'));
  assert.equal(await page.textContent('#sql-status'), '✓ Connesso! ID: sql_1234 (TLS non verificato)');
  assert.equal(await page.getAttribute('#sql-status', 'class'), 'sql-status connected');
  assert.deepEqual(bridge.argsOf('sql_connect')[1], { server: 'db.local', database: 'vendite', authMethod: 'sql',
    username: 'sa ', password: ' p@ss', trustServerCertificate: true });
  assert.equal(await page.textContent('#sql-config-btn'), '🗄️ SQL (✓)');
  assert.equal(await page.isEnabled('#test-sql-btn'), true);

  await page.click('.modal-content .modal-body >> nth=0');
  assert.equal(await page.isVisible('#sql-modal'), true);
  await page.mouse.click(5, 5);
  assert.equal(await page.isVisible('#sql-modal'), false);
  await page.close();
});

test('settings dialog: stored prompt, data folder and save', async () => {
  const { bridge, page } = await open({
    load_custom_system_prompt: { enabled: true, content: 'Sii gentile', updated_at: '2026-01-01T00:00:00Z' },
    get_data_directory: '/root/.local/share/Corvane',
    save_custom_system_prompt: null,
  });
  await page.$eval('#custom-prompt-content', (el) => { el.value = 'modifica non salvata'; });
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-modal:not(.hidden)');
  assert.equal(await page.inputValue('#custom-prompt-content'), 'Sii gentile');
  assert.equal(await page.isChecked('#custom-prompt-enabled'), true);
  assert.equal(await page.textContent('#data-dir-path'), '/root/.local/share/Corvane');
  assert.equal(await page.isVisible('#data-dir-info'), true);

  await page.fill('#custom-prompt-content', ' Nuovo prompt ');
  await page.click('#save-settings-btn');
  await page.waitForSelector('#settings-status:not(.hidden)');
  assert.equal(await page.textContent('#settings-status'), '✓ Impostazioni salvate');
  const saved = bridge.argsOf('save_custom_system_prompt')[0].prompt;
  assert.equal(saved.enabled, true);
  assert.equal(saved.content, ' Nuovo prompt ');
  assert.match(saved.updated_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  await page.waitForSelector('#settings-status.hidden', { state: 'attached', timeout: 4000 });

  bridge.script.save_custom_system_prompt = () => { throw 'Impossibile salvare il file del system prompt'; };
  await page.click('#save-settings-btn');
  await page.waitForFunction(() => document.getElementById('settings-status').textContent.startsWith('✕'));
  assert.equal(await page.textContent('#settings-status'), '✕ Errore: Impossibile salvare il file del system prompt');
  await page.click('#close-settings-btn');
  assert.equal(await page.isVisible('#settings-modal'), false);
  await page.close();
});
