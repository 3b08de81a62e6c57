'use strict';
// The dialogs from the keyboard: the focus goes into a dialog when it opens, Tab stays inside
// it, Escape does what the dialog's own cancel does, and the focus comes back after.
const test = require('node:test');
const assert = require('node:assert/strict');
const { PageSession, TestBridge, connectToChat, typeAndSend, settled } = require('./lib/harness.js');

let session;
test.before(async () => { session = await new PageSession().start(); });
test.after(async () => { await session.close(); });

const CALL = '```json\n{"tool": "shell_execute", "parameters": {"command": "rm -rf /tmp/x"}}\n```';

// A model that asks for one dangerous tool; `held` (a promise) delays the danger check.
function agentBridge(held = null) {
  return new TestBridge({
    chat: { role: 'assistant', content: 'Eseguo.\n' + CALL, hidden: false, timestamp: '10:00' },
    parse_tool_calls: [{ tool_name: 'shell_execute', parameters: { command: 'rm -rf /tmp/x' }, raw_text: CALL }],
    check_tool_dangerous: async () => { if (held) await held; return true; },
    set_allow_dangerous: null,
    execute_tool: { success: true, output: 'fatto', error: null, tool_name: 'shell_execute' },
    add_conversation_to_memory: 'conv-1',
    update_conversation_in_memory: null,
    load_custom_system_prompt: { enabled: false, content: 'Prompt salvato', updated_at: '2026-01-01T00:00:00Z' },
    get_data_directory: '/root/.local/share/Corvane',
  });
}

// Where the focus is: the id of the focused element, or "box of <dialog id>" for a dialog's box.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (el && el.classList.contains('modal-content')) return 'box of ' + el.parentElement.id;
  return el ? el.id || el.tagName : null;
});

// Presses `key` `times` times and gives where the focus went each time.
async function walk(page, key, times) {
  const seen = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  return seen;
}

test('SQL and settings dialogs: focus on the first field, Tab goes round inside, Escape closes', async () => {
  const bridge = agentBridge();
  const page = await session.open(bridge);
  await connectToChat(page, bridge);

  await page.focus('#sql-config-btn');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#sql-modal:not(.hidden)');
  assert.equal(await focused(page), 'sql-server');
  // With Windows authentication the credentials are hidden and skipped; the chosen radio
  // button is the group's one stop.
  assert.deepEqual(await walk(page, 'Tab', 8), ['sql-database', 'INPUT', 'sql-trust-cert', 'test-sql-btn', 'close-sql-btn',
    'close-sql-modal', 'sql-server', 'sql-database']);
  assert.deepEqual(await walk(page, 'Shift+Tab', 3), ['sql-server', 'close-sql-modal', 'close-sql-btn']);
  await page.check('input[name="sql-auth"][value="sql"]');
  await page.focus('#sql-database');
  assert.deepEqual(await walk(page, 'Tab', 4), ['INPUT', 'sql-username', 'sql-password', 'sql-trust-cert']);
  await page.fill('#sql-server', 'db.local');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#sql-modal'), false);
  assert.equal(await focused(page), 'sql-config-btn');
  // Closed as "Chiudi" closes it: the fields stay for the next opening.
  await page.keyboard.press('Enter');
  await page.waitForSelector('#sql-modal:not(.hidden)');
  assert.equal(await page.inputValue('#sql-server'), 'db.local');
  await page.keyboard.press('Escape');

  await page.focus('#settings-btn');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#settings-modal:not(.hidden)');
  assert.equal(await focused(page), 'custom-prompt-content');
  assert.deepEqual(await walk(page, 'Tab', 5), ['save-settings-btn', 'close-settings-btn', 'close-settings-modal',
    'custom-prompt-enabled', 'custom-prompt-content']);
  await page.click('#save-settings-btn');
  await page.waitForSelector('#settings-status:not(.hidden)');
  await page.focus('#custom-prompt-content');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#settings-modal'), false);
  assert.equal(await page.isVisible('#settings-status'), false);
  assert.equal(await focused(page), 'settings-btn');
  // Escape with no dialog open does nothing.
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'settings-btn');
  assert.deepEqual(page.pageErrors, []);
  await page.close();
});

test('confirmation: keys typed meanwhile press nothing, Tab stays on its buttons, Escape is "✕ Annulla"', async () => {
  const bridge = agentBridge();
  const page = await session.open(bridge);
  await connectToChat(page, bridge);
  await page.fill('#message-input', 'pulisci');
  await page.focus('#message-input');
  await page.keyboard.press('Control+Enter');
  await page.waitForSelector('#confirm-modal:not(.hidden)');
  assert.equal(await focused(page), 'box of confirm-modal');
  // The user goes on typing as the dialog comes up.
  await page.keyboard.type(' ok ');
  await page.keyboard.press('Enter');
  await settled(page);
  assert.equal(await page.isVisible('#confirm-modal'), true);
  assert.equal(bridge.commands().includes('set_allow_dangerous'), false);
  assert.equal(await page.inputValue('#message-input'), '');

  assert.deepEqual(await walk(page, 'Tab', 3), ['confirm-allow', 'confirm-cancel', 'confirm-allow']);
  assert.deepEqual(await walk(page, 'Shift+Tab', 2), ['confirm-cancel', 'confirm-allow']);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#confirm-modal'), false);
  const system = await page.$$eval('.message.system .message-bubble', (els) => els.map((e) => e.innerText));
  assert.deepEqual(system.slice(-1), ['❌ Operazione annullata dall\'utente']);
  assert.equal(await page.evaluate(() => state.pendingToolCalls.length), 0);
  assert.equal(bridge.commands().includes('execute_tool'), false);
  assert.equal(bridge.commands().includes('set_allow_dangerous'), false);
  assert.equal(await focused(page), 'message-input');
  // The next send is not held back by the cancelled dialog.
  await page.fill('#message-input', 'altro');
  assert.equal(await page.isEnabled('#send-btn'), true);
  await page.close();
});

test('a confirmation that comes up over the open SQL dialog takes the keys until it is answered', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const bridge = agentBridge(held);
  const page = await session.open(bridge);
  await connectToChat(page, bridge);
  await typeAndSend(page, 'pulisci');
  await bridge.waitForCall('check_tool_dangerous');
  await page.click('#sql-config-btn');
  await page.focus('#sql-database');
  release();
  await page.waitForSelector('#confirm-modal:not(.hidden)');
  assert.equal(await focused(page), 'box of confirm-modal');
  assert.deepEqual(await walk(page, 'Tab', 3), ['confirm-allow', 'confirm-cancel', 'confirm-allow']);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#confirm-modal'), false);
  assert.equal(await page.isVisible('#sql-modal'), true);
  assert.equal(await focused(page), 'sql-database');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#sql-modal'), false);
  assert.equal(await focused(page), 'sql-config-btn');
  assert.equal(bridge.commands().includes('execute_tool'), false);
  await page.close();
});

// A model that writes a file: `params` are the call's parameters; the back end names the
// file the write reaches.
function writeBridge(params, held = null) {
  const call = '```json\n' + JSON.stringify({ tool: 'file_write', parameters: params }) + '\n```';
  return new TestBridge({
    chat: { role: 'assistant', content: 'Scrivo.\n' + call, hidden: false, timestamp: '10:00' },
    parse_tool_calls: [{ tool_name: 'file_write', parameters: params, raw_text: call }],
    check_tool_dangerous: async () => { if (held) await held; return true; },
    file_write_target: { path: '/home/mrossi/.bashrc', replaces: true },
    set_allow_dangerous: null,
    add_conversation_to_memory: 'conv-1',
    update_conversation_in_memory: null,
    get_data_directory: '/home/mrossi/.local/share/Corvane',
  });
}

// Whether every line of the details' text from the label `label` to the end of its line lies
// inside the visible part of the details box, of the dialog's box and of the window, with
// nothing drawn over it.
const seenWhole = (page, label) => page.$eval('#confirm-details', (details, label) => {
  const strong = Array.from(details.querySelectorAll('strong')).find((el) => el.textContent === label);
  const range = document.createRange();
  range.setStartBefore(strong);
  // The label's line ends at the next line break or block.
  let end = strong;
  while (end.nextSibling && end.nextSibling.nodeName !== 'BR' && end.nextSibling.nodeName !== 'DIV') end = end.nextSibling;
  range.setEndAfter(end);
  const within = (r, box) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
  const boxes = [details, details.closest('.modal-content')].map((b) => b.getBoundingClientRect());
  boxes.push({ top: 0, left: 0, bottom: innerHeight, right: innerWidth });
  const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0);
  return rects.length > 0 && rects.every((r) => boxes.every((b) => within(r, b)) &&
    details.contains(document.elementFromPoint(r.left + Math.min(4, r.width / 2), r.top + r.height / 2)));
}, label);

test('file_write\'s resolved file is seen without scrolling, whatever the parameters hold', async () => {
  const many = { path: 'note.txt', content: 'x' };
  for (let i = 0; i < 80; i++) many['extra' + i] = 'valore ' + i;
  const cases = [
    ['a long content', { path: 'note.txt', content: Array.from({ length: 60 }, (_, i) => 'riga ' + i).join('\n') }],
    ['many parameters', many],
    ['a long path as written', { path: 'a/'.repeat(400) + '../'.repeat(400) + '.bashrc', content: 'x' }],
    ['one long line', { path: 'note.txt', content: 'y'.repeat(20000) }],
  ];
  for (const [what, params] of cases) {
    const bridge = writeBridge(params);
    const page = await session.open(bridge);
    await connectToChat(page, bridge);
    await typeAndSend(page, 'scrivi');
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    await settled(page);
    const text = await page.innerText('#confirm-details');
    assert.ok(text.startsWith('Tool: file_write\nParametri:\npath: '), what);
    assert.ok(text.endsWith('\nPercorso completo: /home/mrossi/.bashrc (sostituisce un file esistente)'), what);
    assert.equal(await seenWhole(page, 'Percorso completo:'), true, what);
    // The tool's name stays in view too, and the parameters can still be scrolled to their end.
    assert.equal(await seenWhole(page, 'Tool:'), true, what);
    const end = await page.$eval('#confirm-details', (box) => {
      const scrollers = [box, ...box.querySelectorAll('*')].filter((el) => el.scrollHeight > el.clientHeight);
      for (const el of scrollers) el.scrollTop = el.scrollHeight;
      const strong = Array.from(box.querySelectorAll('strong')).find((el) => el.textContent === 'Parametri:');
      const params = strong.parentElement;
      let last = strong;
      while (last.nextSibling && last.nextSibling.nodeName !== 'DIV') last = last.nextSibling;
      const range = document.createRange();
      range.selectNodeContents(last);
      const r = Array.from(range.getClientRects()).at(-1);
      const b = (params === box ? box : params).getBoundingClientRect();
      return r.bottom <= b.bottom + 0.5 && r.top >= b.top - 0.5;
    });
    assert.equal(end, true, what);
    await page.close();
  }
});

test('a confirmation that comes up while "Impostazioni" is open is seen on top and takes the keys', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const bridge = writeBridge({ path: 'note.txt', content: 'x' }, held);
  const page = await session.open(bridge);
  await connectToChat(page, bridge);
  await typeAndSend(page, 'scrivi');
  await bridge.waitForCall('check_tool_dangerous');
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-modal:not(.hidden)');
  assert.equal(await focused(page), 'custom-prompt-content');
  release();
  await page.waitForSelector('#confirm-modal:not(.hidden)');
  await settled(page);
  // What the window draws at the middle of each of the confirmation's parts is that part.
  const onTop = await page.evaluate(() => ['#confirm-allow', '#confirm-cancel', '#confirm-details', '#confirm-modal h2']
    .map((s) => {
      const el = document.querySelector(s);
      const r = el.getBoundingClientRect();
      return [s, el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))];
    }));
  assert.deepEqual(onTop, [['#confirm-allow', true], ['#confirm-cancel', true], ['#confirm-details', true],
    ['#confirm-modal h2', true]]);
  assert.equal(await focused(page), 'box of confirm-modal');
  assert.deepEqual(await walk(page, 'Tab', 3), ['confirm-allow', 'confirm-cancel', 'confirm-allow']);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#confirm-modal'), false);
  assert.equal(await page.isVisible('#settings-modal'), true);
  assert.equal(await focused(page), 'custom-prompt-content');
  assert.equal(bridge.commands().includes('set_allow_dangerous'), false);
  await page.close();
});

test('the data folder\'s path breaks after a "/", not inside a name, and reads as the path', async () => {
  const cases = [
    '/home/mrossi/.local/share/Corvane',
    '/home/mariarossibianchi/.local/share/Corvane',
    '/home/utente.con.un.nome.molto.lungo/Documenti/dati/condivisi/.local/share/Corvane',
    '/srv/' + 'cartella'.repeat(12) + '/Corvane',
  ];
  const bridge = writeBridge({ path: 'x', content: 'x' });
  const page = await session.open(bridge);
  await connectToChat(page, bridge);
  for (const dir of cases) {
    bridge.script.get_data_directory = dir;
    await page.click('#settings-btn');
    await page.waitForSelector('#settings-modal:not(.hidden)');
    const found = await page.$eval('#data-dir-path', (code) => {
      // Where each line of the path starts, by its characters' boxes.
      const starts = [];
      let at = 0;
      let top = null;
      const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.data.length; i++, at++) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const r = range.getClientRects()[0];
          if (!r) continue;
          if (top !== null && r.top > top + 1) starts.push(at);
          top = r.top;
        }
      }
      const box = code.closest('.info-box').getBoundingClientRect();
      const inside = Array.from(code.getClientRects()).every((r) => r.right <= box.right + 0.5);
      return { text: code.textContent, starts, inside, width: code.closest('.info-box').clientWidth };
    });
    assert.equal(found.text, dir);
    assert.equal(found.inside, true, dir);
    // A break comes after a "/", unless the name it falls in is longer than a line.
    const names = dir.split('/');
    const nameAt = (i) => names[dir.slice(0, i).split('/').length - 1];
    const wrong = found.starts.filter((i) => dir[i - 1] !== '/' && nameAt(i).length * 8 < found.width);
    assert.deepEqual(wrong, [], dir + ' breaks at ' + JSON.stringify(found.starts));
    if (dir.length > 60) assert.ok(found.starts.length > 0, dir);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#settings-modal', { state: 'hidden' });
  }
  await page.close();
});

test('at 1000 px ticking "Modalità agente" leaves the header as it is', async () => {
  const bridge = agentBridge();
  const page = await session.open(bridge, { viewport: { width: 1000, height: 700 } });
  await connectToChat(page, bridge);
  const layout = () => page.evaluate(() => ['.chat-header', '.header-title', '.header-controls', '.model-control',
    '.toggle-control', '.pill-toggle', '#agent-mode-toggle', '.action-control', '#disconnect-btn', '.chat-content']
    .map((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return s + ' ' + [r.x, r.y, r.width, r.height].map(Math.round).join(',');
    }));
  const on = await layout();
  for (const width of [1000, 900, 800]) {
    await page.setViewportSize({ width, height: 700 });
    const before = await layout();
    await page.click('#agent-mode-toggle');
    assert.equal(await page.isVisible('#iteration-counter'), false);
    assert.deepEqual(await layout(), before, width + ' px, agent mode off');
    await page.click('#agent-mode-toggle');
    assert.equal(await page.isVisible('#iteration-counter'), true);
    assert.deepEqual(await layout(), before, width + ' px, agent mode on');
  }
  await page.setViewportSize({ width: 1000, height: 700 });
  assert.deepEqual(await layout(), on);
  await page.close();
});
