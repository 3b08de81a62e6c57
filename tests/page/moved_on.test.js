'use strict';
// The user moves on while the model thinks: the page in Chromium with the real command host
// and its memory store, the model a fake server on loopback that answers only when the test
// lets it, after the user's next action. What arrives is stored into its own conversation,
// nothing it asks for runs unseen, a tool that ran is stored at once, and viewing a
// conversation changes nothing in the store.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { PageSession, TestBridge, Host, FORWARD, connectToChat, typeAndSend, settled } = require('./lib/harness.js');

let session;
test.before(async () => { session = await new PageSession().start(); });
test.after(async () => { await session.close(); });

const HOLD = Symbol('hold');
const LOCALES = ['C.UTF-8', 'it_IT.UTF-8'];

// An Ollama server on 127.0.0.1: one model; each chat request takes the next of `answers`,
// answered at once, or held (HOLD, and every request past the list) until the test answers
// it through `chats[i].answer(content)`. `chats[i].closed` tells that the client went away.
async function modelServer(answers = []) {
  const chats = [];
  const reply = (res, value) => {
    const body = JSON.stringify(value);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  };
  const server = http.createServer((req, res) => {
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { text += c; });
    req.on('end', () => {
      if (req.url === '/api/tags') {
        reply(res, { models: [{ name: 'lento', size: 1 }] });
      } else if (req.url === '/api/chat') {
        const chat = { messages: JSON.parse(text).messages, answered: false, closed: false };
        chat.answer = (content) => {
          chat.answered = true;
          reply(res, { model: 'lento', message: { role: 'assistant', content }, done: true });
        };
        res.on('close', () => { if (!chat.answered) chat.closed = true; });
        const next = answers[chats.length];
        chats.push(chat);
        if (typeof next === 'string') chat.answer(next);
      } else {
        res.writeHead(404, { 'Content-Length': 0 });
        res.end();
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { chats, url: 'http://127.0.0.1:' + server.address().port, close: () => server.close() };
}

const FORWARDED = ['set_backend_config', 'connect_to_server', 'list_models', 'chat', 'cancel_chat',
  'get_tools_description', 'parse_tool_calls', 'check_tool_dangerous', 'set_allow_dangerous', 'execute_tool',
  'file_write_target', 'get_data_directory', 'load_memory', 'add_conversation_to_memory',
  'update_conversation_in_memory', 'delete_conversation_from_memory', 'clear_all_conversations',
  'add_calendar_event', 'load_calendar_events'];

// A page on the real host, connected to the fake model server.
async function openChat(host, model) {
  const bridge = new TestBridge(Object.fromEntries(FORWARDED.map((c) => [c, FORWARD])), { host });
  const page = await session.open(bridge);
  await page.fill('#server-url', model.url);
  await connectToChat(page, bridge);
  await settled(page);
  return { bridge, page };
}

async function stored(host) {
  return (await host.call('load_memory')).ok.conversations;
}

const OTHER = {
  id: 'altra', title: 'Altra', created_at: '2026-01-02T08:00:00Z', updated_at: '2026-01-02T09:00:00Z', model: 'lento',
  messages: [
    { role: 'user', content: 'PREAMBOLO', hidden: true, timestamp: null },
    { role: 'assistant', content: 'Perfetto! Sono pronto ad aiutarti.', hidden: true, timestamp: null },
    { role: 'user', content: 'domanda vecchia', hidden: false, timestamp: null },
    { role: 'assistant', content: 'risposta vecchia', hidden: false, timestamp: null },
  ],
};

async function hostWith(conversations, env = {}) {
  const host = new Host({ loopback: true, env });
  const saved = await host.call('save_memory', { memory: { version: 1, conversations } });
  assert.deepEqual(saved, { id: saved.id, ok: null });
  return host;
}

const fence = (tool, parameters) => '```json\n' + JSON.stringify({ tool, parameters }) + '\n```';
const visible = (c) => c.messages.filter((m) => !m.hidden).map((m) => [m.role, m.content]);
const bubbles = (page, role) => page.$$eval(`.message.${role} .message-bubble`, (els) => els.map((e) => e.innerText));
const item = (id) => `.history-item[data-id="${id}"]`;
const NOT_RUN = '⚠️ 1 chiamata di tool non eseguita: la conversazione non era aperta. Chiedi di nuovo per eseguirla.';

async function openStored(page, id) {
  await page.click(item(id));
  await page.waitForSelector(item(id) + '.active');
}

// The ways out of the conversation that waits, and what ends them once the answer came, with
// the chat screen in view. The server is the back end's for the whole of a model request: a
// connection made meanwhile goes through once the answer is in.
const LEAVE = [
  ['Nuova chat', async (page) => {
    await page.click('#new-chat-btn');
    await page.waitForSelector('#messages .empty-state');
  }, null],
  ['another conversation', (page) => openStored(page, OTHER.id), null],
  ['Disconnetti', async (page, bridge, model) => {
    await page.click('#disconnect-btn');
    await page.waitForSelector('#setup-screen:not(.hidden)');
    await page.fill('#server-url', model.url);
    await page.click('#connect-btn');
    await bridge.waitForCall('connect_to_server');
  }, async (page, bridge) => {
    await page.waitForSelector('#chat-screen:not(.hidden)');
    await bridge.waitForCall('list_models', 2);
  }],
];

test('an answer that arrives after the user moved on is stored into its own conversation; its calls are not run but noted', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-moved-'));
  const note = path.join(dir, 'nota.txt');
  fs.writeFileSync(note, 'contenuto');
  let round = 0;
  try {
    for (const [way, leave, connected] of LEAVE) {
      for (const late of ['Risposta tardiva', 'Leggo la nota.\n' + fence('file_read', { path: note })]) {
        const where = way + ' / ' + late.slice(0, 12);
        const model = await modelServer([HOLD]);
        const host = await hostWith([OTHER], { LC_ALL: LOCALES[round++ % 2] });
        try {
          const { bridge, page } = await openChat(host, model);
          await typeAndSend(page, 'domanda lenta');
          await bridge.waitFor(() => model.chats.length === 1, 'the chat request');
          await settled(page, 1);
          await leave(page, bridge, model);
          if (connected === null) await settled(page, 1);
          model.chats[0].answer(late);
          if (connected !== null) await connected(page, bridge);
          await settled(page);

          assert.equal(model.chats[0].closed, false, where);
          const after = await stored(host);
          const mine = after.find((c) => c.title === 'domanda lenta');
          const tail = late.includes('```') ? [['system', NOT_RUN]] : [];
          assert.deepEqual(visible(mine), [['user', 'domanda lenta'], ['assistant', late], ...tail], where);
          assert.deepEqual(after.find((c) => c.id === OTHER.id), OTHER, where);
          assert.deepEqual(bridge.argsOf('execute_tool'), [], where);
          // Nothing of it in the conversation in view.
          assert.equal((await bubbles(page, 'assistant')).includes(late.split('\n')[0]), false, where);
          assert.equal(await page.isVisible('#error-banner'), false, where);

          // Opened again, it shows the answer and the note; the model never reads the note.
          await openStored(page, mine.id);
          assert.deepEqual((await bubbles(page, 'assistant')).map((t) => t.split('\n')[0]), [late.split('\n')[0]], where);
          assert.deepEqual(await bubbles(page, 'system'), tail.map((e) => e[1]), where);
          await typeAndSend(page, 'e ora?');
          await bridge.waitFor(() => model.chats.length === 2, 'the next request');
          const sent = model.chats[1].messages;
          assert.deepEqual(sent.slice(2).map((m) => [m.role, m.content]),
            [['user', 'domanda lenta'], ['assistant', late], ['user', 'e ora?']], where);
          model.chats[1].answer('Ecco.');
          await settled(page);
          await page.close();
        } finally {
          host.close();
          model.close();
        }
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('back in the conversation before its answer came: the answer shows there and its calls run', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-moved-'));
  const note = path.join(dir, 'nota.txt');
  fs.writeFileSync(note, 'contenuto');
  const late = 'Leggo la nota.\n' + fence('file_read', { path: note });
  const model = await modelServer([HOLD, 'Finito.']);
  const host = await hostWith([OTHER]);
  try {
    const { bridge, page } = await openChat(host, model);
    await typeAndSend(page, 'domanda lenta');
    await bridge.waitFor(() => model.chats.length === 1, 'the chat request');
    await settled(page, 1);
    const mine = (await stored(host)).find((c) => c.title === 'domanda lenta');
    await openStored(page, OTHER.id);
    await openStored(page, mine.id);
    await page.waitForSelector('#chat-loading');
    assert.equal(await page.isEnabled('#send-btn'), false);
    model.chats[0].answer(late);
    await page.waitForFunction(() => [...document.querySelectorAll('.message.assistant .message-bubble')].some((e) => e.innerText === 'Finito.'));
    await settled(page);

    assert.deepEqual((await bubbles(page, 'assistant')).map((t) => t.split('\n')[0]), ['Leggo la nota.', 'Finito.']);
    assert.deepEqual(await bubbles(page, 'system'), ['🔧 file_read: ✅\ncontenuto']);
    assert.equal(await page.$$eval('#chat-loading', (els) => els.length), 0);
    assert.equal(await page.textContent('#iteration-counter'), '(1/5)');
    const after = (await stored(host)).find((c) => c.id === mine.id);
    assert.deepEqual(after.messages.slice(2).map((m) => [m.role, m.hidden, m.content]), [
      ['user', false, 'domanda lenta'], ['assistant', false, late],
      ['user', true, '**Risultato Tool:** file_read\ncontenuto'], ['assistant', false, 'Finito.']]);
    assert.equal(model.chats[0].closed, false);
    await page.fill('#message-input', 'ancora');
    assert.equal(await page.isEnabled('#send-btn'), true);
    await page.close();
  } finally {
    host.close();
    model.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('deleting the conversation, or clearing the history, while its answer is on the way drops the answer', async () => {
  const cases = [
    ['delete', async (page, id) => {
      await page.click(item(id) + ' .delete-conv-btn');
      await page.waitForSelector(item(id), { state: 'detached' });
    }, [OTHER.id]],
    ['clear', async (page) => {
      await page.click('#clear-history-btn');
      await page.waitForSelector('#history-list .empty-history');
    }, []],
  ];
  for (const [way, remove, left] of cases) {
    const model = await modelServer([HOLD, 'Nuova risposta.']);
    const host = await hostWith([OTHER]);
    try {
      const { bridge, page } = await openChat(host, model);
      await typeAndSend(page, 'domanda lenta');
      await bridge.waitFor(() => model.chats.length === 1, 'the chat request');
      await settled(page, 1);
      const mine = (await stored(host)).find((c) => c.title === 'domanda lenta');
      await page.click('#new-chat-btn');
      await remove(page, mine.id);
      await settled(page, model.chats[0].closed ? 0 : 1);
      if (!model.chats[0].closed) model.chats[0].answer('Risposta tardiva');
      await settled(page);
      assert.deepEqual((await stored(host)).map((c) => c.id), left, way);

      // The next conversation goes on as ever.
      await typeAndSend(page, 'nuova');
      await page.waitForFunction(() => [...document.querySelectorAll('.message.assistant .message-bubble')].some((e) => e.innerText === 'Nuova risposta.'));
      await settled(page);
      assert.deepEqual((await stored(host)).map((c) => c.title), [...left.map(() => 'Altra'), 'nuova'], way);
      assert.equal(await page.isVisible('#error-banner'), false, way);
      await page.close();
    } finally {
      host.close();
      model.close();
    }
  }
});

test('a tool that ran is in the store at once, while the model still reads its result', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-moved-'));
  try {
    const cases = [
      ['shell_execute', { command: 'echo ciao-dal-comando' }, '✅', 'ciao-dal-comando'],
      ['file_write', { path: path.join(dir, 'manca', 'a.txt'), content: 'x' }, '❌', null],
    ];
    let round = 0;
    for (const [tool, parameters, mark, output] of cases) {
      const call = 'Eseguo.\n' + fence(tool, parameters);
      const model = await modelServer([call, HOLD]);
      const host = await hostWith([], { LC_ALL: LOCALES[round++ % 2] });
      try {
        const { bridge, page } = await openChat(host, model);
        await typeAndSend(page, 'esegui');
        await page.waitForSelector('#confirm-modal:not(.hidden)');
        await page.click('#confirm-allow');
        await bridge.waitFor(() => model.chats.length === 2, 'the follow-up request');
        await settled(page, 1);
        const shown = await bubbles(page, 'system');
        assert.ok(shown.some((t) => t.startsWith('🔧 ' + tool + ': ' + mark)), tool + ': ' + shown.join(' | '));

        // The window could close now: the store already holds the call and its result.
        const [conv] = await stored(host);
        const tail = conv.messages.slice(2).map((m) => [m.role, m.hidden, m.content]);
        assert.deepEqual(tail.slice(0, 2), [['user', false, 'esegui'], ['assistant', false, call]], tool);
        assert.equal(tail.length, 3, tool);
        assert.equal(tail[2][0], 'user', tool);
        assert.equal(tail[2][1], true, tool);
        assert.ok(tail[2][2].startsWith('**Risultato Tool:** ' + tool + '\n'), tool);
        if (output) assert.ok(tail[2][2].includes(output), tool);
        const [last] = model.chats[1].messages.slice(-1);
        assert.deepEqual([last.role, last.content, last.hidden], ['user', tail[2][2], true], tool);

        model.chats[1].answer('Fatto.');
        await settled(page);
        assert.deepEqual(visible((await stored(host))[0]), [['user', 'esegui'], ['assistant', call], ['assistant', 'Fatto.']], tool);
        await page.close();
      } finally {
        host.close();
        model.close();
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('viewing conversations changes nothing in the store: no update, no new time, the same order', async () => {
  const conversation = (id, title, day) => ({
    ...OTHER, id, title, created_at: `2026-01-0${day}T08:00:00Z`, updated_at: `2026-01-0${day}T09:00:00Z`,
    messages: OTHER.messages.map((m) => (m.hidden ? m : { ...m, content: m.content + ' ' + title })),
  });
  const all = [conversation('a', 'Prima', 1), conversation('b', 'Seconda', 2), conversation('c', 'Terza', 3)];
  for (const locale of LOCALES) {
    const model = await modelServer();
    const host = await hostWith(all, { LC_ALL: locale });
    try {
      const { bridge, page } = await openChat(host, model);
      const order = () => page.$$eval('.history-item', (els) => els.map((e) => e.dataset.id));
      assert.deepEqual(await order(), ['c', 'b', 'a']);
      for (const id of ['a', 'b', 'a', 'c']) {
        await openStored(page, id);
        await settled(page);
        assert.deepEqual(await order(), ['c', 'b', 'a'], locale + ' ' + id);
      }
      await page.click('#new-chat-btn');
      await settled(page);
      await openStored(page, 'b');
      await page.click('#disconnect-btn');
      await page.waitForSelector('#setup-screen:not(.hidden)');
      await settled(page);
      assert.deepEqual(bridge.argsOf('update_conversation_in_memory'), [], locale);
      assert.deepEqual(bridge.argsOf('add_conversation_to_memory'), [], locale);
      assert.deepEqual(await stored(host), all, locale);
      await page.close();
    } finally {
      host.close();
      model.close();
    }
  }
});
