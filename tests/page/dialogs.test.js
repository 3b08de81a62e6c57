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
