'use strict';
// Start-up, discovery and connection in headless Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const { PageSession, TestBridge, Host, connectToChat, settled } = require('./lib/harness.js');

let session;
test.before(async () => { session = await new PageSession().start(); });
test.after(async () => { await session.close(); });

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));

test('start-up calls its commands in order and the setup screen stays in view', async () => {
  const bridge = new TestBridge();
  const page = await session.open(bridge);
  // The history's listing is asked by the bridge just before the store (its failure, here
  // unscripted, changes nothing).
  assert.deepEqual(bridge.commands(), ['get_app_version', 'get_user_profile', 'load_custom_system_prompt',
    'list_conversations_in_memory', 'load_memory', 'load_calendar_events', 'check_for_updates', 'scan_services']);
  assert.equal(await page.isVisible('#setup-screen'), true);
  assert.equal(await page.isVisible('#chat-screen'), false);
  assert.equal(await page.textContent('#greeting-banner'), 'Ciao Mario Rossi! Benvenuto su Corvane.');
  assert.equal(await page.textContent('#version-indicator'), 'v0.0.16');
  assert.equal(await page.getAttribute('#clear-history-btn', 'disabled'), '');
  assert.equal(await page.isVisible('#server-list'), false);
  assert.equal(await page.inputValue('#server-url'), 'http://localhost:11434');
  assert.deepEqual(page.pageErrors, []);
  // Nothing is loaded but the page's own three files.
  const base = session.server.url.replace('index.html', '');
  assert.deepEqual(page.requests.map((u) => u.replace(base, '')).sort(), ['app.js', 'index.html', 'styles.css']);
  await page.close();
});

test('failing start-up steps only leave console notes', async () => {
  const fail = () => { throw 'rotto'; };
  const bridge = new TestBridge({ get_app_version: fail, get_user_profile: fail, load_custom_system_prompt: fail,
    load_memory: fail, load_calendar_events: fail, check_for_updates: fail, scan_services: fail, scan_network: fail });
  const page = await session.open(bridge, { waitForStartup: false });
  await bridge.waitForCall('scan_network');
  await page.waitForFunction(() => document.getElementById('scanning-indicator').classList.contains('hidden'));
  assert.equal(await page.isVisible('#greeting-banner'), false);
  assert.equal(await page.isVisible('#setup-error'), false);
  for (const note of ['Impossibile recuperare la versione dell\'applicazione:', 'Impossibile caricare il saluto personalizzato:',
    'Impossibile caricare le impostazioni:', 'Impossibile caricare la memoria:', 'Impossibile caricare il calendario:',
    'scan_services not available, falling back to scan_network', 'Scan error:', 'Controllo aggiornamenti non riuscito:']) {
    assert.ok(page.consoleMessages.some((m) => m.startsWith(note)), note);
  }
  assert.deepEqual(page.pageErrors, []);
  await page.close();
});

test('discovery: Nodara first, no duplicates, icons and the backend kind', async () => {
  const bridge = new TestBridge({
    scan_services: {
      nodara_found: true,
      nodara_services: [{ name: 'n', host: '192.168.1.20', port: 8080, service_type: '_nodara._tcp.local.', properties: {} },
        { name: 'v6', host: 'fe80::5', port: 8080, service_type: '_nodara._tcp.local.', properties: {} }],
      ollama_servers: ['http://localhost:11434', 'http://192.168.1.20:8080', 'http://127.0.0.1:11434', 'http://10.0.0.7:11434'],
      recommended_backend: 'nodara',
    },
  });
  const page = await session.open(bridge);
  assert.deepEqual(await texts(page, '.server-option'), ['🤖 http://192.168.1.20:8080', '🤖 http://[fe80::5]:8080',
    '🏠 http://localhost:11434', '🏠 http://127.0.0.1:11434', '🌐 http://10.0.0.7:11434']);
  assert.deepEqual(await page.$$eval('.server-option', (els) => els.map((e) => e.dataset.isNodara)),
    ['true', 'true', 'false', 'false', 'false']);
  assert.deepEqual(await page.$$eval('.server-option.selected', (els) => els.length), 1);
  assert.equal(await page.inputValue('#server-url'), 'http://192.168.1.20:8080');
  assert.equal(await page.textContent('#nodara-status'), '🤖 Nodara trovato');
  assert.equal(await page.getAttribute('#nodara-status', 'class'), 'nodara-status found');

  await page.click('.server-option:nth-child(3)');
  assert.equal(await page.inputValue('#server-url'), 'http://localhost:11434');
  await connectToChat(page, bridge);
  assert.equal(bridge.argsOf('set_backend_config')[0].config.kind, 'ollama_local');
  assert.equal(await page.textContent('#backend-indicator'), '🦙 Ollama');

  await page.click('#disconnect-btn');
  await page.click('.server-option:nth-child(1)');
  await page.fill('#server-url', '  http://altro:9000  ');
  await connectToChat(page, bridge);
  assert.deepEqual(bridge.argsOf('set_backend_config')[1], {
    config: { kind: 'nodara', endpoint: 'http://altro:9000', auth: { none: null }, nodara_service: null },
  });
  assert.deepEqual(bridge.argsOf('connect_to_server')[1], { url: 'http://altro:9000' });
  assert.equal(await page.textContent('#backend-indicator'), '🤖 Nodara');
  assert.equal(await page.getAttribute('#backend-indicator', 'class'), 'backend-indicator nodara');
  await page.close();
});

test('discovery falls back to scan_network and marks only the previous address', async () => {
  const bridge = new TestBridge({
    scan_services: () => { throw 'no mdns'; },
    scan_network: ['http://192.168.0.9:11434', 'http://localhost:11434'],
  });
  const page = await session.open(bridge, { waitForStartup: false });
  await bridge.waitForCall('scan_network');
  await page.waitForSelector('#server-list:not(.hidden)');
  assert.deepEqual(await texts(page, '.server-option'), ['🌐 http://192.168.0.9:11434', '🏠 http://localhost:11434']);
  assert.deepEqual(await texts(page, '.server-option.selected'), ['🏠 http://localhost:11434']);
  assert.equal(await page.inputValue('#server-url'), 'http://192.168.0.9:11434');

  // A discovery that finds nothing leaves the list hidden and the field as it was.
  bridge.script.scan_network = [];
  await page.fill('#server-url', 'http://mio:1');
  await page.click('#rescan-btn');
  await bridge.waitForCall('scan_network', 2);
  await page.waitForFunction(() => document.getElementById('scanning-indicator').classList.contains('hidden'));
  assert.equal(await page.isVisible('#server-list'), false);
  assert.equal(await page.inputValue('#server-url'), 'http://mio:1');
  await page.close();
});

test('connect: success opens the chat with models and one greeting per connection', async () => {
  const bridge = new TestBridge({
    list_models: [{ name: 'phi3:mini', size_gb: 0.55078125, category: 'light' },
      { name: 'big', size_gb: 8.5, category: 'heavy' }],
  });
  const page = await session.open(bridge);
  await connectToChat(page, bridge);
  const sequence = bridge.commands().slice(bridge.commands().indexOf('set_backend_config'));
  assert.deepEqual(sequence, ['set_backend_config', 'connect_to_server', 'list_models', 'load_memory']);
  assert.deepEqual(await texts(page, '#model-selector option'), ['🟢 phi3:mini (0.6 GB)', '🔴 big (8.5 GB)']);
  assert.equal(await page.inputValue('#model-selector'), 'phi3:mini');
  assert.deepEqual(await texts(page, '.message.system .message-bubble'), ['Ciao Mario Rossi! Benvenuto su Corvane.']);
  assert.equal(await page.isEnabled('#connect-btn'), true);
  assert.equal(await page.isVisible('#iteration-counter'), true);
  assert.equal(await page.textContent('#iteration-counter'), '(0/5)');

  await page.click('#new-chat-btn');
  assert.equal(await page.$$eval('.message', (els) => els.length), 0);
  assert.equal(await page.textContent('.empty-title'), 'Inizia una conversazione');
  await page.click('#disconnect-btn');
  await page.waitForSelector('#setup-screen:not(.hidden)');
  await connectToChat(page, bridge);
  assert.equal(await page.$$eval('.message.system', (els) => els.length), 1);
  await page.close();
});

test('connect: failures land on the setup screen and re-enable the button', async () => {
  const bridge = new TestBridge({ connect_to_server: () => { throw 'Impossibile connettersi al server Ollama'; } });
  const page = await session.open(bridge);
  await page.click('#connect-btn');
  await page.waitForSelector('#setup-error:not(.hidden)');
  assert.equal(await page.textContent('#setup-error'), 'Impossibile connettersi al server Ollama');
  assert.equal(await page.isVisible('#setup-screen'), true);
  assert.equal(await page.isEnabled('#connect-btn'), true);
  assert.equal(bridge.commands().includes('list_models'), false);

  bridge.script.connect_to_server = null;
  bridge.script.list_models = [];
  await page.click('#connect-btn');
  await bridge.waitForCall('list_models');
  await page.waitForFunction(() => document.getElementById('setup-error').textContent.startsWith('Nessun'));
  assert.equal(await page.textContent('#setup-error'), 'Nessun modello disponibile. Scarica un modello con "ollama pull <model>"');

  bridge.script.list_models = () => { throw 'Errore connessione: Couldn\'t connect to server'; };
  bridge.script.set_backend_config = () => { throw 'x'; };
  await page.click('#connect-btn');
  await page.waitForFunction(() => document.getElementById('setup-error').textContent.startsWith('Errore caricamento'));
  assert.equal(await page.textContent('#setup-error'), 'Errore caricamento modelli: Errore connessione: Couldn\'t connect to server');
  assert.ok(page.consoleMessages.includes('set_backend_config not available, using legacy connect'));

  await page.fill('#server-url', '   ');
  await page.click('#connect-btn');
  assert.equal(await page.textContent('#setup-error'), 'Inserisci un URL valido');
  assert.equal(bridge.commands().filter((c) => c === 'connect_to_server').length, 3);
  await page.close();
});

test('markup in model names, server addresses and the greeting is shown as text', async () => {
  const evil = '<img src=x onerror=__p=1>';
  const bridge = new TestBridge({
    get_user_profile: { username: 'u', display_name: evil, primary_language: 'en_US' },
    scan_services: { nodara_found: false, nodara_services: [], ollama_servers: ['http://h/' + evil], recommended_backend: 'ollama_local' },
    list_models: [{ name: evil, size_gb: 1, category: 'light' }],
  });
  const page = await session.open(bridge);
  assert.equal(await page.textContent('.server-option'), '🌐 http://h/' + evil);
  await page.fill('#server-url', 'http://localhost:11434');
  await connectToChat(page, bridge);
  assert.equal(await page.textContent('#model-selector option'), '🟢 ' + evil + ' (1.0 GB)');
  assert.equal(await page.textContent('#greeting-banner'), 'Hello <img src=x onerror=__p=1>! Welcome to Corvane.');
  assert.equal(await page.$$eval('img', (els) => els.length), 0);
  assert.equal(await page.evaluate(() => window.__p), undefined);
  await page.close();
});

test('update prompt: asked through the native confirm, failure shown', async () => {
  const bridge = new TestBridge({
    check_for_updates: { status: 'update_available', latest_version: '0.1.0', current_version: '0.0.16', download_url: 'https://x/u' },
    download_and_install_update: () => { throw 'Gli aggiornamenti automatici sono disponibili solo su Windows'; },
  });
  const page = await session.open(bridge);
  await bridge.waitForCall('download_and_install_update');
  await page.waitForSelector('#setup-error:not(.hidden)');
  assert.deepEqual(bridge.confirms, ['È disponibile una nuova versione (0.1.0).\nVersione corrente: 0.0.16.\nVuoi installare l\'aggiornamento ora?']);
  assert.deepEqual(bridge.argsOf('download_and_install_update'), [{ url: 'https://x/u', version: '0.1.0' }]);
  assert.equal(await page.textContent('#setup-error'),
    'Errore durante l\'installazione dell\'aggiornamento: Gli aggiornamenti automatici sono disponibili solo su Windows');
  await page.close();

  const declined = new TestBridge({
    check_for_updates: { status: 'update_available', latest_version: '0.1.0', current_version: '0.0.16', download_url: 'https://x/u' },
  });
  declined.confirmAnswers.push(false);
  const page2 = await session.open(declined);
  await declined.waitFor((b) => b.confirms.length === 1, 'question');
  await settled(page2);
  assert.equal(declined.commands().includes('download_and_install_update'), false);
  await page2.close();
});

test('against the real command host: start-up copes and every argument decodes', async () => {
  const host = new Host();
  try {
    // Discovery and the model server are scripted; everything else goes to the host.
    const bridge = new TestBridge({
      get_app_version: undefined, get_user_profile: undefined, load_custom_system_prompt: undefined,
      load_memory: undefined, load_calendar_events: undefined, check_for_updates: undefined,
      set_backend_config: undefined, parse_tool_calls: undefined,
    }, { host });
    const page = await session.open(bridge);
    assert.equal(await page.textContent('#version-indicator'), 'v0.0.16');
    assert.equal(await page.isVisible('#greeting-banner'), true);
    await connectToChat(page, bridge);
    await page.fill('#message-input', 'Domani ho la riunione alle 15');
    await page.click('#send-btn');
    await page.waitForSelector('.message.assistant');
    const refused = bridge.hostAnswers.filter((a) => 'error' in a.answer && /invalid args|Comando sconosciuto/.test(a.answer.error));
    assert.deepEqual(refused, []);
    for (const cmd of ['add_conversation_to_memory', 'add_calendar_event', 'set_backend_config']) {
      assert.ok(bridge.hostAnswers.some((a) => a.cmd === cmd), cmd);
    }
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  } finally {
    host.close();
  }
});
