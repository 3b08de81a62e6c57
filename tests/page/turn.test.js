'use strict';
// A turn under pressure: the user leaves the conversation ("Nuova chat", a stored one,
// "Disconnetti") while the turn still waits for its first save, its calendar capture, the
// model or a tool; a tool list that cannot be fetched at the first send; and every way a
// turn ends, stored in the real memory store.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PageSession, TestBridge, Host, FORWARD, fakeStores, connectToChat, typeAndSend, settled } = require('./lib/harness.js');

let session;
test.before(async () => { session = await new PageSession().start(); });
test.after(async () => { await session.close(); });

// An answer that waits until the test lets it go; release(value) or release(new Error(text)).
function held() {
  let release;
  const promise = new Promise((r) => { release = r; });
  return { promise, release };
}

const ACK = 'Perfetto! Sono pronto ad aiutarti.';
const STORED = {
  id: 'stored', title: 'Vecchia', created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z', model: 'llama3:8b',
  messages: [
    { role: 'user', content: 'PREAMBOLO', hidden: true, timestamp: null },
    { role: 'assistant', content: ACK, hidden: true, timestamp: null },
    { role: 'user', content: 'vecchia domanda', hidden: false, timestamp: null },
    { role: 'assistant', content: 'vecchia risposta', hidden: false, timestamp: null },
  ],
};

function storesWithOne() {
  const stores = fakeStores();
  stores.memory.conversations.push(JSON.parse(JSON.stringify(STORED)));
  return stores;
}

// The ways out of a conversation, each ending with the chat ready for a message, and the
// conversation the next message goes to: [role, hidden, content] before that message.
const LEAVE = [
  ['Nuova chat', async (page) => { await page.click('#new-chat-btn'); }, 'new'],
  ['a stored conversation', async (page) => {
    await page.click('.history-item[data-id="stored"]');
    await page.waitForSelector('.history-item.active[data-id="stored"]');
  }, 'stored'],
  ['Disconnetti', async (page, bridge) => {
    await page.click('#disconnect-btn');
    await page.waitForSelector('#setup-screen:not(.hidden)');
    await connectToChat(page, bridge);
  }, 'new'],
];

const shape = (messages) => messages.map((m) => [m.role, m.hidden === true, m.content]);
const opened = (target, preamble) => (target === 'stored'
  ? shape(STORED.messages)
  : [['user', true, preamble], ['assistant', true, ACK]]);
const bubbles = (page, role) => page.$$eval(`.message.${role} .message-bubble`, (els) => els.map((e) => e.innerText));
const answer = (messages) => ({ role: 'assistant', content: 'Risposta a ' + messages[messages.length - 1].content,
  hidden: false, timestamp: '10:00' });

// The page has taken every bridge answer delivered before this returns: the barrier's own
// answer is delivered after them.
async function settle(page) {
  await new Promise((r) => setImmediate(r));
  await page.evaluate(() => invoke('get_app_version'));
}

test('leaving while the first send is still saved or captured: the old turn does nothing more', async () => {
  const OLD = 'Domani ho la riunione alle 15';
  for (const stage of ['get_tools_description', 'add_conversation_to_memory', 'add_calendar_event']) {
    for (const [way, leave, target] of LEAVE) {
      const where = stage + ' / ' + way;
      const stores = storesWithOne();
      const gate = held();
      const script = { ...stores.script, chat: ({ messages }) => answer(messages) };
      const original = script[stage] || (() => 'TOOLS');
      let first = true;
      script[stage] = async (args, bridge) => {
        if (first) {
          first = false;
          await gate.promise;
        }
        return typeof original === 'function' ? original(args, bridge) : original;
      };
      const bridge = new TestBridge(script);
      const page = await session.open(bridge);
      await connectToChat(page, bridge);
      await typeAndSend(page, OLD);
      await bridge.waitForCall(stage);
      await leave(page, bridge);
      gate.release();
      await settle(page);

      await typeAndSend(page, 'seconda');
      await page.waitForFunction(() => [...document.querySelectorAll('.message.assistant .message-bubble')].some((e) => e.innerText === 'Risposta a seconda'));
      // The model was asked once, for the new conversation; the new chat's first send has its preamble.
      const chats = bridge.argsOf('chat');
      assert.equal(chats.length, 1, where);
      const sent = shape(chats[0].messages);
      const preamble = sent[0][2];
      if (target === 'new') assert.ok(preamble.startsWith('IMPORTANTE:') && preamble.includes('TOOLS\n\n**LINEE GUIDA:**'), where);
      assert.deepEqual(sent, [...opened(target, preamble), ['user', false, 'seconda']], where);
      const before = target === 'stored' ? ['vecchia domanda'] : [];
      assert.deepEqual(await bubbles(page, 'user'), [...before, 'seconda'], where);
      assert.deepEqual(await bubbles(page, 'assistant'), [...(target === 'stored' ? ['vecchia risposta'] : []), 'Risposta a seconda'], where);
      // Nothing of the old turn was stored into the new conversation; its capture stopped where it was.
      await bridge.waitFor(() => stores.memory.conversations.some((c) => c.messages.some((m) => m.content === 'Risposta a seconda')), 'the final save');
      const current = stores.memory.conversations.find((c) => c.messages.some((m) => m.content === 'seconda'));
      assert.deepEqual(shape(current.messages), [...opened(target, preamble), ['user', false, 'seconda'], ['assistant', false, 'Risposta a seconda']], where);
      for (const c of stores.memory.conversations) {
        if (c.messages.some((m) => m.content === OLD)) assert.deepEqual(c.messages.filter((m) => !m.hidden).map((m) => m.content), [OLD], where);
      }
      assert.equal(bridge.argsOf('add_calendar_event').length, stage === 'add_calendar_event' ? 1 : 0, where);
      assert.equal(await page.isVisible('#error-banner'), false, where);
      await page.close();
    }
  }
});

test('leaving while the model is still answering keeps the request for its own conversation; the new chat sends at once', async () => {
  for (const [way, leave, target] of LEAVE) {
    const stores = storesWithOne();
    const gates = [];
    const bridge = new TestBridge({
      ...stores.script,
      chat: async ({ messages }) => {
        const gate = held();
        gates.push(gate);
        const outcome = await gate.promise;
        if (outcome instanceof Error) throw outcome.message;
        return answer(messages);
      },
    });
    const page = await session.open(bridge);
    await connectToChat(page, bridge);
    await typeAndSend(page, 'lenta');
    await bridge.waitForCall('chat');
    await page.waitForSelector('#chat-loading');
    await leave(page, bridge);
    assert.deepEqual(bridge.commands().filter((c) => c === 'chat' || c === 'cancel_chat'), ['chat'], way);

    await page.fill('#message-input', 'nuova');
    assert.equal(await page.isEnabled('#send-btn'), true, way);
    await page.click('#send-btn');
    await bridge.waitForCall('chat', 2);
    await page.waitForSelector('#chat-loading');
    // The old request fails late: nothing of it shows, and the new chat keeps its "Sto pensando...".
    gates[0].release(new Error('Richiesta annullata'));
    await settle(page);
    assert.deepEqual(await page.$$eval('#chat-loading', (els) => els.map((e) => e.textContent)), ['Sto pensando...'], way);
    assert.equal(await page.isVisible('#error-banner'), false, way);

    gates[1].release();
    await page.waitForFunction(() => [...document.querySelectorAll('.message.assistant .message-bubble')].some((e) => e.innerText === 'Risposta a nuova'));
    assert.equal(await page.$$eval('#chat-loading', (els) => els.length), 0, way);
    const sent = shape(bridge.argsOf('chat')[1].messages);
    assert.deepEqual(sent, [...opened(target, sent[0][2]), ['user', false, 'nuova']], way);
    assert.deepEqual(await bubbles(page, 'assistant'), [...(target === 'stored' ? ['vecchia risposta'] : []), 'Risposta a nuova'], way);
    assert.equal(await page.isVisible('#error-banner'), false, way);
    await page.close();
  }
});

test('a tool list that cannot be fetched at the first send leaves nothing of the turn; the retry sends once', async () => {
  // With the greeting in view, and after "Nuova chat" with the empty conversation in view.
  for (const fresh of [false, true]) {
    let failures = 1;
    const bridge = new TestBridge({
      get_tools_description: () => {
        if (failures-- > 0) throw 'Agente non disponibile';
        return 'TOOLS';
      },
      add_conversation_to_memory: 'conv-1',
      update_conversation_in_memory: null,
    });
    const page = await session.open(bridge);
    await connectToChat(page, bridge);
    if (fresh) await page.click('#new-chat-btn');
    const screen = () => page.$eval('#messages', (el) => el.innerHTML);
    const empty = await screen();
    await typeAndSend(page, 'ciao');
    await page.waitForSelector('#error-banner:not(.hidden)');
    assert.equal(await page.textContent('#error-text'), 'Errore: Agente non disponibile');
    assert.equal(await screen(), empty, 'fresh: ' + fresh);
    assert.deepEqual(bridge.commands().filter((c) => ['add_conversation_to_memory', 'chat'].includes(c)), []);
    assert.equal(await page.inputValue('#message-input'), 'ciao');
    assert.equal(await page.isEnabled('#send-btn'), true);

    await page.click('#send-btn');
    await page.waitForSelector('.message.assistant');
    assert.deepEqual(await bubbles(page, 'user'), ['ciao']);
    assert.ok(bridge.argsOf('chat')[0].messages[0].content.includes('TOOLS'));
    assert.equal(await page.isVisible('#error-banner'), false);
    await page.close();
  }
});

const fence = (tool, parameters) => '```json\n' + JSON.stringify({ tool, parameters }) + '\n```';

// The real host behind the agent and the memory store; the model's answers are taken in
// order (an Error fails the request), the last one repeating. `hold` may wrap a command.
function hostBridge(host, answers, hold = {}) {
  let turn = 0;
  const script = {
    get_tools_description: FORWARD, parse_tool_calls: FORWARD, check_tool_dangerous: FORWARD,
    set_allow_dangerous: FORWARD, execute_tool: FORWARD, file_write_target: FORWARD, get_data_directory: FORWARD,
    load_memory: FORWARD, add_conversation_to_memory: FORWARD, update_conversation_in_memory: FORWARD,
    chat: () => {
      const content = answers[Math.min(turn, answers.length - 1)];
      turn += 1;
      if (content instanceof Error) throw content.message;
      return { role: 'assistant', content, hidden: false, timestamp: '10:0' + turn };
    },
  };
  for (const [cmd, wrap] of Object.entries(hold)) {
    script[cmd] = async (args, bridge) => {
      await wrap(args);
      const answer = await bridge.host.call(cmd, args);
      if ('error' in answer) throw answer.error;
      return answer.ok;
    };
  }
  return new TestBridge(script, { host });
}

async function storedConversations(host) {
  return (await host.call('load_memory')).ok.conversations;
}

test('however a turn ends, the store holds it as it stands, and it reopens so', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-turn-'));
  try {
    const note = path.join(dir, 'nota.txt');
    fs.writeFileSync(note, 'contenuto della nota');
    const read = 'Leggo.\n' + fence('file_read', { path: note });
    const write = (name) => 'Scrivo.\n' + fence('file_write', { path: path.join(dir, name), content: 'x' });
    const readResult = ['user', true, '**Risultato Tool:** file_read\ncontenuto della nota'];
    const said = (content) => ['assistant', false, content];
    const dialog = (page) => page.waitForSelector('#confirm-modal:not(.hidden)');
    const cancel = async (page) => { await dialog(page); await page.click('#confirm-cancel'); };
    const backdrop = async (page) => { await dialog(page); await page.mouse.click(5, 5); };
    const allowThenCancel = async (page, bridge) => {
      await dialog(page);
      await page.click('#confirm-allow');
      await bridge.waitForCall('check_tool_dangerous', 2);
      await cancel(page);
    };
    const cases = [
      // [how it ends, model answers, what the user does, banner, stored entries after the user's]
      ['the limit of five tools', [read], null, 'Raggiunto limite massimo di iterazioni agentiche',
        Array.from({ length: 5 }, () => [said(read), readResult]).flat()],
      ['Annulla', [read, write('a.txt')], cancel, null, [said(read), readResult, said(write('a.txt'))]],
      ['a click beside the dialog', [read, write('a.txt')], backdrop, null, [said(read), readResult, said(write('a.txt'))]],
      ['Consenti, then Annulla', [write('a.txt'), write('b.txt')], allowThenCancel, null,
        [said(write('a.txt')), ['user', true, '**Risultato Tool:** file_write\nFile scritto: ' + path.join(dir, 'a.txt') + ' (1 bytes)'],
          said(write('b.txt'))]],
      ['a tool that does not exist', [read, 'Provo.\n' + fence('teletrasporto', {})], null,
        'Errore esecuzione tool: Tool non trovato', [said(read), readResult, said('Provo.\n' + fence('teletrasporto', {}))]],
      ['a failed model request', [read, new Error('Errore connessione: rifiutata')], null,
        'Errore: Errore connessione: rifiutata', [said(read), readResult]],
      // The first request's failure takes the turn out of the conversation; the store keeps the send.
      ['a failed first model request', [new Error('Errore connessione: rifiutata')], null,
        'Errore: Errore connessione: rifiutata', []],
    ];
    for (const [way, answers, act, banner, tail] of cases) {
      const host = new Host();
      try {
        const bridge = hostBridge(host, answers);
        const page = await session.open(bridge);
        await connectToChat(page, bridge);
        await typeAndSend(page, 'domanda');
        if (act) await act(page, bridge);
        await settled(page);
        assert.equal(await page.isVisible('#error-banner'), banner !== null, way);
        if (banner) assert.equal(await page.textContent('#error-text'), banner, way);
        const stored = await storedConversations(host);
        assert.equal(stored.length, 1, way);
        assert.deepEqual(shape(stored[0].messages).slice(2), [['user', false, 'domanda'], ...tail], way);

        // Reopened, it shows what the user saw of it, the tool bubbles aside.
        const seen = await bubbles(page, 'assistant');
        assert.equal(seen.length, tail.filter((e) => !e[1]).length, way);
        await page.click('#new-chat-btn');
        await page.click('.history-item');
        await page.waitForSelector('.history-item.active');
        assert.deepEqual(await bubbles(page, 'user'), ['domanda'], way);
        assert.deepEqual(await bubbles(page, 'assistant'), seen, way);
        await page.close();
      } finally {
        host.close();
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a confirmed chain whose conversation was left stores nothing into the one that took its place', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-turn-'));
  const host = new Host();
  try {
    const gate = held();
    const write = 'Scrivo.\n' + fence('file_write', { path: path.join(dir, 'a.txt'), content: 'x' });
    const bridge = hostBridge(host, [write, 'Risposta nuova', 'Tardiva'], {
      execute_tool: ({ toolCall }) => (toolCall.tool_name === 'file_write' ? gate.promise : null),
    });
    const page = await session.open(bridge);
    await connectToChat(page, bridge);
    await typeAndSend(page, 'vecchia');
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    await page.click('#confirm-allow');
    await bridge.waitForCall('execute_tool');
    await page.click('#new-chat-btn');
    await typeAndSend(page, 'nuova');
    await page.waitForFunction(() => document.querySelectorAll('.message.assistant').length === 1);
    await settled(page, 1); // all but the held tool
    const before = await storedConversations(host);
    gate.release();
    await settled(page);
    const byTitle = Object.fromEntries(before.map((c) => [c.title, shape(c.messages).slice(2)]));
    assert.deepEqual(byTitle.vecchia, [['user', false, 'vecchia'], ['assistant', false, write]]);
    assert.deepEqual(byTitle.nuova, [['user', false, 'nuova'], ['assistant', false, 'Risposta nuova']]);
    // The tool's result went into its own conversation, noted there as not read by the model.
    const after = await storedConversations(host);
    assert.deepEqual(after.find((c) => c.title === 'nuova'), before.find((c) => c.title === 'nuova'));
    assert.deepEqual(shape(after.find((c) => c.title === 'vecchia').messages).slice(2), [...byTitle.vecchia,
      ['user', true, '**Risultato Tool:** file_write\nFile scritto: ' + path.join(dir, 'a.txt') + ' (1 bytes)'],
      ['system', false, '⚠️ Il risultato del tool non è stato inviato al modello: la conversazione non era aperta. Scrivi di nuovo per continuare.']]);
    assert.equal(bridge.argsOf('chat').length, 2);
    await page.close();
  } finally {
    host.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a confirmation that comes up while the user leaves is closed by the leaving: nothing of its call runs or shows', async () => {
  // The dialog covers the page, so it can only be waiting when the leaving begins before it
  // shows: here the leaving's own save (the send's save failed, so the leaving has one to
  // make) is held until the model's answer has brought it up.
  const write = 'Scrivo.\n' + fence('file_write', { path: '/tmp/corvane-mai.txt', content: 'x' });
  for (const [way, leave, target] of LEAVE) {
    const stores = storesWithOne();
    const model = held();
    const save = held();
    let holdSave = false;
    let failSave = false;
    const bridge = new TestBridge({
      ...stores.script,
      update_conversation_in_memory: async (args, b) => {
        if (failSave) {
          failSave = false;
          throw 'Disco pieno';
        }
        if (holdSave) {
          holdSave = false;
          await save.promise;
        }
        return stores.script.update_conversation_in_memory(args, b);
      },
      chat: async ({ messages }) => {
        if (messages[messages.length - 1].content !== 'vecchia') return answer(messages);
        await model.promise;
        return { role: 'assistant', content: write, hidden: false, timestamp: '10:00' };
      },
      parse_tool_calls: ({ response }) => (response === write
        ? [{ tool_name: 'file_write', parameters: { path: '/tmp/corvane-mai.txt', content: 'x' }, raw_text: '' }] : []),
      check_tool_dangerous: ({ toolName }) => toolName === 'file_write',
      file_write_target: { path: '/tmp/corvane-mai.txt', replaces: false },
      set_allow_dangerous: null,
      execute_tool: () => { throw 'non doveva girare'; },
    });
    const page = await session.open(bridge);
    await connectToChat(page, bridge);
    await typeAndSend(page, 'prima');
    await page.waitForFunction(() => [...document.querySelectorAll('.message.assistant .message-bubble')].some((e) => e.innerText === 'Risposta a prima'));
    await settled(page);
    failSave = true;
    await typeAndSend(page, 'vecchia');
    await bridge.waitForCall('chat', 2);
    const saves = bridge.argsOf('update_conversation_in_memory').length;
    holdSave = true;
    const leaving = leave(page, bridge);
    await bridge.waitForCall('update_conversation_in_memory', saves + 1);
    model.release();
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    save.release();
    await leaving;
    await settled(page);
    assert.equal(await page.isVisible('#confirm-modal'), false, way);

    // The next conversation sends at once; nothing of the old queue runs in it.
    await typeAndSend(page, 'nuova');
    await page.waitForFunction(() => [...document.querySelectorAll('.message.assistant .message-bubble')].some((e) => e.innerText === 'Risposta a nuova'));
    await settled(page);
    assert.deepEqual(bridge.commands().filter((c) => ['execute_tool', 'set_allow_dangerous'].includes(c)), [], way);
    assert.equal(bridge.argsOf('chat').length, 3, way);
    assert.deepEqual((await bubbles(page, 'system')).filter((t) => t.startsWith('❌')), [], way);
    assert.equal(await page.isVisible('#confirm-modal'), false, way);
    await page.fill('#message-input', 'ancora');
    assert.equal(await page.isEnabled('#send-btn'), true, way);

    // The left conversation keeps the answer, with a note that its call was not run; the next
    // one holds only its own turn.
    const visible = (c) => c.messages.filter((m) => !m.hidden).map((m) => m.content);
    const old = stores.memory.conversations.find((c) => c.messages.some((m) => m.content === 'vecchia'));
    assert.deepEqual(visible(old), ['prima', 'Risposta a prima', 'vecchia', write,
      '⚠️ 1 chiamata di tool non eseguita: la conversazione non era aperta. Chiedi di nuovo per eseguirla.'], way);
    const current = stores.memory.conversations.find((c) => c.messages.some((m) => m.content === 'nuova'));
    const before = target === 'stored' ? ['vecchia domanda', 'vecchia risposta'] : [];
    assert.deepEqual(visible(current), [...before, 'nuova', 'Risposta a nuova'], way);
    await page.close();
  }
});
