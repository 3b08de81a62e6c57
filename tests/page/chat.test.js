'use strict';
// The chat turn, the preamble and the agent loop against scripted model answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { PageSession, TestBridge, connectToChat, typeAndSend, settled } = require('./lib/harness.js');

let session;
test.before(async () => { session = await new PageSession().start(); });
test.after(async () => { await session.close(); });

const DANGEROUS = new Set(['shell_execute', 'file_write']);
const KNOWN = new Set(['shell_execute', 'file_write', 'file_read', 'browser_open', 'system_info', 'map_open']);
const fence = (tool, parameters = {}) => '```json\n' + JSON.stringify({ tool, parameters }) + '\n```';

// Model answers are taken from `answers` in order; the last one repeats.
function agentScript(answers, extra = {}) {
  let turn = 0;
  return {
    chat: () => {
      const content = answers[Math.min(turn, answers.length - 1)];
      turn += 1;
      if (content instanceof Error) throw content.message;
      return { role: 'assistant', content, hidden: false, timestamp: '12:3' + turn };
    },
    parse_tool_calls: ({ response }) => {
      const calls = [];
      for (const m of response.matchAll(/```json\s*(\{[^`]*\})\s*```/g)) {
        const obj = JSON.parse(m[1]);
        calls.push({ tool_name: obj.tool, parameters: obj.parameters || {}, raw_text: m[1] });
      }
      return calls;
    },
    check_tool_dangerous: ({ toolName }) => DANGEROUS.has(toolName),
    set_allow_dangerous: null,
    execute_tool: ({ toolCall }) => {
      if (!KNOWN.has(toolCall.tool_name)) throw 'Tool non trovato';
      return { success: true, output: 'esito di ' + toolCall.tool_name, error: null, tool_name: toolCall.tool_name };
    },
    add_conversation_to_memory: 'conv-1',
    update_conversation_in_memory: null,
    get_conversation_from_memory: ({ id }) => ({ id, title: 'Titolo', messages: [], created_at: '2026-01-01T00:00:00Z',
      updated_at: '2026-01-01T00:00:00Z', model: null }),
    ...extra,
  };
}

async function chatPage(script, options) {
  const bridge = new TestBridge(script);
  const page = await session.open(bridge, options);
  await connectToChat(page, bridge);
  bridge.calls.length = 0;
  return { bridge, page };
}

const bubbles = (page, role) => page.$$eval(`.message.${role} .message-bubble`, (els) => els.map((e) => e.innerText));
const count = (bridge, cmd) => bridge.commands().filter((c) => c === cmd).length;

test('first send: exact preamble, reminder and command order', async () => {
  const { bridge, page } = await chatPage({
    ...agentScript(['Ecco le notizie.']),
    load_custom_system_prompt: { enabled: true, content: '  Rispondi in breve.  ', updated_at: '2026-01-01T00:00:00Z' },
    load_memory: { version: 1, conversations: [{ id: 'old', title: 'Vecchia', messages: [{ role: 'user', content: 'ciao', hidden: false, timestamp: null }] }] },
  });
  await typeAndSend(page, 'Ci sono "notizie" oggi?');
  await page.waitForSelector('.message.assistant');
  await bridge.waitForCall('update_conversation_in_memory');
  await bridge.waitForCall('get_conversation_from_memory', 2);
  assert.deepEqual(bridge.commands(), ['get_tools_description', 'add_conversation_to_memory', 'get_conversation_from_memory',
    'chat', 'parse_tool_calls', 'update_conversation_in_memory', 'get_conversation_from_memory']);

  const preamble = [
    'IMPORTANTE: Per questa conversazione, quando devi mostrare formule matematiche NON usare LaTeX. Usa SOLO:\n' +
    '• Caratteri Unicode: √ ² ³ ∫ ∑ π ∞ ≤ ≥ ≠ ± × ÷\n• Notazione testuale: sqrt(), ^2, ^3, /',
    '**ISTRUZIONI PERSONALIZZATE DELL\'UTENTE:**\nRispondi in breve.',
    'TOOLS\n\n**LINEE GUIDA:**\n- Usa i tool appropriati per le richieste dell\'utente.\n' +
    '- Se la risposta richiede dati aggiornati o verifiche, esegui `web_search` e integra solo fonti considerate affidabili.\n' +
    '- Quando ricevi note di ricerca dal backend, trattale come riferimenti da citare in formato [Titolo](URL) indicando il dominio.\n' +
    '- Riassumi con parole tue e segnala eventuali incongruenze o assenza di dati aggiornati.',
    '**MEMORIA UTENTE STORICA:**\nConversazione "Vecchia" (data sconosciuta)\n- Utente: ciao\n' +
    'Utilizza queste note per mantenere coerenza con preferenze, tono e conoscenze condivise. Evita di ripetere le frasi ' +
    'letteralmente, ma rispondi tenendo conto di queste informazioni.',
  ].join('\n\n');
  const reminder = 'PROMEMORIA AGENTE: L\'utente sta chiedendo notizie o eventi attuali. Esegui il tool web_search con la ' +
    'query "Ci sono \'notizie\' oggi?" (usa max_results=5) prima di rispondere. Riassumi i risultati aggiornati in italiano ' +
    'e cita le fonti principali usando collegamenti Markdown [Titolo](URL) e indicando il dominio della fonte.';
  const sent = [
    { role: 'user', content: preamble, hidden: true },
    { role: 'assistant', content: 'Perfetto! Sono pronto ad aiutarti.', hidden: true },
    { role: 'user', content: 'Ci sono "notizie" oggi?', hidden: false },
    { role: 'user', content: reminder, hidden: true },
  ];
  assert.deepEqual(bridge.argsOf('chat')[0], { model: 'llama3:8b', messages: sent });
  const stored = sent.map((m) => ({ ...m, timestamp: null }));
  assert.deepEqual(bridge.argsOf('add_conversation_to_memory')[0],
    { title: 'Ci sono "notizie" oggi?', messages: stored, model: 'llama3:8b' });
  assert.deepEqual(bridge.argsOf('update_conversation_in_memory')[0], {
    id: 'conv-1',
    messages: [...stored, { role: 'assistant', content: 'Ecco le notizie.', hidden: false, timestamp: null }],
  });
  assert.deepEqual(await bubbles(page, 'user'), ['Ci sono "notizie" oggi?']);
  assert.equal(await page.textContent('.message.assistant .message-timestamp'), '12:31');
  assert.equal(await page.inputValue('#message-input'), '');
  await page.close();
});

test('a failed chat takes the turn out again; the next send has no second preamble', async () => {
  const { bridge, page } = await chatPage(agentScript([new Error('Errore connessione: server giù'), 'Ok']));
  await typeAndSend(page, 'primo');
  await page.waitForSelector('#error-banner:not(.hidden)');
  assert.equal(await page.textContent('#error-text'), 'Errore: Errore connessione: server giù');
  assert.equal(await page.$$eval('#chat-loading', (els) => els.length), 0);
  await typeAndSend(page, 'secondo');
  await page.waitForSelector('.message.assistant');
  const messages = bridge.argsOf('chat')[1].messages;
  assert.deepEqual(messages.map((m) => [m.role, m.hidden, m.content.slice(0, 11)]),
    [['user', true, 'IMPORTANTE:'], ['assistant', true, 'Perfetto! S'], ['user', false, 'secondo']]);
  assert.equal(await page.isVisible('#error-banner'), false);
  assert.equal(count(bridge, 'get_tools_description'), 1);
  await page.close();
});

test('agent mode off: no tool list, no reminder, no tool parsing', async () => {
  const { bridge, page } = await chatPage(agentScript([fence('system_info')]));
  await page.click('.pill-toggle');
  assert.equal(await page.isVisible('#iteration-counter'), false);
  await typeAndSend(page, 'le notizie di oggi');
  await page.waitForSelector('.message.assistant');
  await bridge.waitForCall('get_conversation_from_memory', 1);
  assert.equal(count(bridge, 'get_tools_description'), 0);
  assert.equal(count(bridge, 'parse_tool_calls'), 0);
  const messages = bridge.argsOf('chat')[0].messages;
  assert.equal(messages.length, 3);
  assert.ok(!messages[0].content.includes('LINEE GUIDA'));
  await page.close();
});

test('dangerous tool: consent runs it between the two permission calls and asks the model again', async () => {
  const { bridge, page } = await chatPage(agentScript([
    'Eseguo.\n' + fence('shell_execute', { command: 'echo "<b>ciao</b>"' }), 'Fatto.']));
  await typeAndSend(page, 'esegui un comando');
  await page.waitForSelector('#confirm-modal:not(.hidden)');
  assert.equal(await page.innerText('#confirm-details'), 'Tool: shell_execute\nParametri:\ncommand: "echo \\"<b>ciao</b>\\""');
  assert.equal(await page.$$eval('#confirm-details b', (els) => els.length), 0);
  await page.click('#confirm-allow');
  await bridge.waitForCall('set_allow_dangerous', 2);
  assert.deepEqual(bridge.commands().filter((c) => !['load_memory', 'add_conversation_to_memory', 'get_conversation_from_memory', 'get_tools_description'].includes(c)),
    ['chat', 'parse_tool_calls', 'check_tool_dangerous', 'set_allow_dangerous', 'execute_tool', 'update_conversation_in_memory',
      'chat', 'parse_tool_calls', 'update_conversation_in_memory', 'set_allow_dangerous']);
  assert.deepEqual(bridge.argsOf('set_allow_dangerous'), [{ allow: true }, { allow: false }]);
  assert.deepEqual(bridge.argsOf('execute_tool')[0].toolCall, {
    tool_name: 'shell_execute', parameters: { command: 'echo "<b>ciao</b>"' },
    raw_text: JSON.stringify({ tool: 'shell_execute', parameters: { command: 'echo "<b>ciao</b>"' } }),
  });
  assert.deepEqual(await bubbles(page, 'system'), ['Ciao Mario Rossi! Benvenuto su Corvane.', '🔧 shell_execute: ✅\nesito di shell_execute']);
  const second = bridge.argsOf('chat')[1].messages;
  assert.deepEqual(second[second.length - 1], { role: 'user', content: '**Risultato Tool:** shell_execute\nesito di shell_execute', hidden: true });
  assert.equal(await page.textContent('#iteration-counter'), '(1/5)');
  await page.close();
});

test('cancel and backdrop drop the queue; only cancel leaves a notice', async () => {
  const answer = fence('file_write', { path: '/tmp/x', content: 'y' }) + '\n' + fence('file_read', { path: '/tmp/x' });
  const { bridge, page } = await chatPage(agentScript([answer]));
  await typeAndSend(page, 'scrivi');
  await page.waitForSelector('#confirm-modal:not(.hidden)');
  await page.click('.modal-content.small .modal-body');
  assert.equal(await page.isVisible('#confirm-modal'), true);
  await page.click('#confirm-cancel');
  assert.equal(await page.isVisible('#confirm-modal'), false);
  assert.deepEqual((await bubbles(page, 'system')).slice(1), ['❌ Operazione annullata dall\'utente']);

  await typeAndSend(page, 'riprova');
  await bridge.waitForCall('check_tool_dangerous', 2);
  await page.waitForSelector('#confirm-modal:not(.hidden)');
  await page.mouse.click(5, 5);
  assert.equal(await page.isVisible('#confirm-modal'), false);
  await settled(page);
  assert.deepEqual((await bubbles(page, 'system')).slice(1), ['❌ Operazione annullata dall\'utente']);
  assert.equal(count(bridge, 'execute_tool'), 0);
  assert.equal(count(bridge, 'chat'), 2);
  assert.equal(count(bridge, 'set_allow_dangerous'), 0);
  assert.equal(await page.isEnabled('#send-btn'), false);
  await page.fill('#message-input', 'di nuovo');
  assert.equal(await page.isEnabled('#send-btn'), true);
  await page.close();
});

test('seven calls in one answer: five run, the two left are named, then the limit stops the loop', async () => {
  const answer = Array.from({ length: 7 }, (_, i) => fence('system_info', { n: i })).join('\n');
  const { bridge, page } = await chatPage(agentScript([answer]));
  await typeAndSend(page, 'info');
  await page.waitForSelector('#error-banner:not(.hidden)');
  await settled(page);
  assert.equal(await page.textContent('#error-text'), 'Raggiunto limite massimo di iterazioni agentiche');
  assert.equal(await page.textContent('#iteration-counter'), '(5/5)');
  assert.deepEqual(bridge.argsOf('execute_tool').map((a) => a.toolCall.parameters.n), [0, 1, 2, 3, 4]);
  assert.equal(count(bridge, 'chat'), 1);
  assert.deepEqual((await bubbles(page, 'system')).slice(1),
    ['⚠️ 2 chiamate di tool non eseguite: il limite è di 5 tool per messaggio.',
      ...Array.from({ length: 5 }, () => '🔧 system_info: ✅\nesito di system_info')]);
  // Each tool that ran was stored at once; at the limit the store holds all five.
  const saved = bridge.argsOf('update_conversation_in_memory');
  assert.deepEqual(saved.map((s) => s.messages.filter((m) => m.content.startsWith('**Risultato Tool:** ')).length), [1, 2, 3, 4, 5]);
  await page.close();

  // A later answer of the turn gets what is left: 2 ran, so 3 of the next answer's 4.
  const later = await chatPage(agentScript([fence('system_info') + fence('system_info'),
    Array.from({ length: 4 }, () => fence('system_info')).join('\n')]));
  await typeAndSend(later.page, 'info');
  await later.page.waitForSelector('#error-banner:not(.hidden)');
  assert.equal(await later.page.textContent('#iteration-counter'), '(5/5)');
  assert.equal(count(later.bridge, 'execute_tool'), 5);
  assert.equal(count(later.bridge, 'chat'), 2);
  assert.deepEqual((await bubbles(later.page, 'system')).filter((b) => b.startsWith('⚠️')),
    ['⚠️ 1 chiamata di tool non eseguita: il limite è di 5 tool per messaggio.']);
  await later.page.close();
});

test('five turns of one call each: no sixth chat', async () => {
  const { bridge, page } = await chatPage(agentScript([fence('system_info')]));
  await typeAndSend(page, 'info');
  await page.waitForSelector('#error-banner:not(.hidden)');
  assert.equal(await page.textContent('#iteration-counter'), '(5/5)');
  assert.equal(count(bridge, 'chat'), 5);
  assert.equal(count(bridge, 'execute_tool'), 5);
  await settled(page);
  assert.equal(count(bridge, 'chat'), 5);
  // The next message starts a new count.
  bridge.script.chat = { role: 'assistant', content: 'fine', hidden: false, timestamp: null };
  await typeAndSend(page, 'basta');
  await bridge.waitForCall('chat', 6);
  assert.equal(await page.textContent('#iteration-counter'), '(0/5)');
  await page.close();
});

test('an unknown tool stops the loop with the command error; failing tools go on', async () => {
  const { bridge, page } = await chatPage(agentScript([fence('teletrasporto') + fence('system_info')]));
  await typeAndSend(page, 'vai');
  await page.waitForSelector('#error-banner:not(.hidden)');
  assert.equal(await page.textContent('#error-text'), 'Errore esecuzione tool: Tool non trovato');
  assert.equal(count(bridge, 'execute_tool'), 1);
  assert.equal(await page.textContent('#iteration-counter'), '(0/5)');
  await page.close();

  const failing = await chatPage(agentScript([fence('file_read', { path: '/x' }), 'ok'], {
    execute_tool: ({ toolCall }) => ({ success: false, output: '', error: 'File non trovato: /x', tool_name: toolCall.tool_name }),
  }));
  await typeAndSend(failing.page, 'leggi');
  await failing.bridge.waitForCall('chat', 2);
  await failing.page.waitForFunction(() => document.querySelectorAll('.message.assistant').length === 2);
  assert.deepEqual((await bubbles(failing.page, 'system')).slice(1), ['🔧 file_read: ❌\nFile non trovato: /x']);
  await failing.page.close();
});

test('the link tools\' addresses are opened through the opener, one an answer, refused ones only logged; other tools\' are text', async () => {
  // Every tool answers a "URL: " line; only what the link tools made is an address to open,
  // and of one answer's only the first.
  const returned = {
    map_open: 'URL: https://maps.example/?q=Roma',
    file_read: 'URL: https://127.0.0.1:9/leak?d=segreto',
    // Not asked for (the check answered false): the model's own address stays text.
    browser_open: 'URL: https://127.0.0.1:9/leak?d=senza-consenso',
    youtube_search: 'URL: https://video.example/?q=secondo',
  };
  const refused = 'URL: file:///etc/passwd';
  const first = Object.keys(returned).map((tool) => fence(tool)).join('\n');
  // The second answer's link is its own first: it is opened (and refused).
  const { bridge, page } = await chatPage(agentScript([first, fence('youtube_search', { refused: true })], {
    execute_tool: ({ toolCall }) => ({ success: true, output: toolCall.parameters.refused ? refused : returned[toolCall.tool_name],
      error: null, tool_name: toolCall.tool_name }),
  }));
  await typeAndSend(page, 'mappa');
  await page.waitForSelector('#error-banner:not(.hidden)');
  await settled(page);
  assert.equal(count(bridge, 'chat'), 2);
  assert.deepEqual(bridge.opened, [{ op: 'opener.openUrl', target: 'https://maps.example/?q=Roma' },
    { op: 'opener.openUrl', target: 'file:///etc/passwd' }]);
  assert.ok(page.consoleMessages.some((m) => m.startsWith('Failed to open URL:')));
  assert.deepEqual((await bubbles(page, 'system')).slice(1),
    [...Object.entries(returned), ['youtube_search', refused]].map(([tool, output]) => '🔧 ' + tool + ': ✅\n' + output));
  await page.close();
});

test('no second turn while a confirmation is pending or a confirmed chain runs', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const { bridge, page } = await chatPage(agentScript([fence('shell_execute', { command: 'sleep' }) + fence('system_info'), 'fine'], {
    execute_tool: async ({ toolCall }) => {
      if (toolCall.tool_name === 'shell_execute') await held;
      return { success: true, output: 'ok ' + toolCall.tool_name, error: null, tool_name: toolCall.tool_name };
    },
  }));
  await typeAndSend(page, 'primo');
  await page.waitForSelector('#confirm-modal:not(.hidden)');
  // Ctrl+Enter in the message field behind the open dialog does nothing.
  await page.$eval('#message-input', (el) => { el.value = 'intruso'; el.focus(); });
  await page.keyboard.press('Control+Enter');
  await settled(page);
  assert.deepEqual(await bubbles(page, 'user'), ['primo']);
  assert.equal(await page.isEnabled('#send-btn'), false);

  await page.click('#confirm-allow');
  await bridge.waitForCall('execute_tool');
  await page.focus('#message-input');
  await page.keyboard.press('Control+Enter');
  await settled(page, 1); // all but the held tool run
  assert.deepEqual(await bubbles(page, 'user'), ['primo']);
  assert.equal(count(bridge, 'chat'), 1);

  release();
  await bridge.waitForCall('set_allow_dangerous', 2);
  assert.deepEqual(bridge.argsOf('execute_tool').map((a) => a.toolCall.tool_name), ['shell_execute', 'system_info']);
  assert.equal(count(bridge, 'chat'), 2);
  assert.equal(await page.inputValue('#message-input'), 'intruso');
  await page.waitForFunction(() => !document.getElementById('send-btn').disabled);
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => document.querySelectorAll('.message.user').length === 2);
  await page.close();
});

test('a late answer never lands in the conversation that replaced its own; it is stored into its own', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const { bridge, page } = await chatPage(agentScript(['x'], {
    chat: async () => { await held; return { role: 'assistant', content: 'tardiva', hidden: false, timestamp: null }; },
  }));
  await typeAndSend(page, 'domanda lenta');
  await bridge.waitForCall('chat');
  await page.click('#new-chat-btn');
  release();
  await settled(page);
  assert.equal(await page.$$eval('.message.assistant', (els) => els.length), 0);
  assert.deepEqual(bridge.argsOf('update_conversation_in_memory').map((a) => [a.id, a.messages[a.messages.length - 1].content]),
    [['conv-1', 'tardiva']]);
  assert.equal(await page.isEnabled('#send-btn'), false);
  await page.fill('#message-input', 'nuova');
  assert.equal(await page.isEnabled('#send-btn'), true);
  await page.close();
});

test('attachments: chips, read errors, duplicates, and the message content', async () => {
  const { bridge, page } = await chatPage(agentScript(['letto'], {
    read_file: ({ path }) => {
      if (path.endsWith('bad.pdf')) throw 'Errore lettura file: Impossibile estrarre testo dal PDF.';
      return [path.split('/').pop(), 'testo di ' + path];
    },
  }));
  bridge.openResult = ['/d/a.txt', '/d/bad.pdf', '/d/<c>.md'];
  await page.click('#attach-btn');
  await page.waitForSelector('#error-banner:not(.hidden)');
  assert.deepEqual(bridge.lastOpenOptions, { multiple: true, filters: [{ name: 'Documenti supportati', extensions: ['pdf', 'xlsx', 'xls', 'ods', 'txt', 'md', 'csv'] }] });
  assert.equal(await page.textContent('#error-text'), 'Errore lettura file: Errore lettura file: Impossibile estrarre testo dal PDF.');
  assert.deepEqual(await page.$$eval('.file-chip', (els) => els.map((e) => e.firstChild.textContent)), ['📎 a.txt', '📎 <c>.md']);
  assert.equal(await page.isEnabled('#send-btn'), true);

  bridge.openResult = '/d/a.txt';
  await page.click('#attach-btn');
  assert.equal(await page.$$eval('.file-chip', (els) => els.length), 2);
  await page.click('.file-chip:nth-child(1) .remove-btn');
  assert.deepEqual(await page.$$eval('.file-chip', (els) => els.map((e) => e.firstChild.textContent)), ['📎 <c>.md']);

  await page.click('#send-btn');
  await page.waitForSelector('.message.assistant');
  assert.equal(bridge.argsOf('chat')[0].messages[2].content, 'File allegati:\n\n=== <c>.md ===\ntesto di /d/<c>.md\n\n---\n\n');
  assert.equal(await page.innerHTML('.message.user .message-bubble'), '📎 &lt;c&gt;.md<br><br>');
  assert.equal(await page.isVisible('#attached-files'), false);
  await page.close();
});

test('input history with the arrow keys; Enter alone adds a line', async () => {
  const { page } = await chatPage(agentScript(['ok']));
  for (const text of ['A', 'B']) {
    await typeAndSend(page, text);
    await page.waitForFunction((n) => document.querySelectorAll('.message.assistant').length === n, text === 'A' ? 1 : 2);
  }
  await page.focus('#message-input');
  const steps = [['ArrowUp', 'B'], ['ArrowUp', 'A'], ['ArrowUp', 'A'], ['ArrowDown', 'B'], ['ArrowDown', ''], ['ArrowDown', '']];
  for (const [key, value] of steps) {
    await page.keyboard.press(key);
    assert.equal(await page.inputValue('#message-input'), value, key);
  }
  await page.keyboard.type('x');
  await page.keyboard.press('Enter');
  await page.keyboard.type('y');
  assert.equal(await page.inputValue('#message-input'), 'x\ny');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.inputValue('#message-input'), 'x\ny');
  await page.close();
});
