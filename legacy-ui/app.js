'use strict';

// ---------------------------------------------------------------------------
// Bridge: the shell injects it before this script runs.
// ---------------------------------------------------------------------------

const corvaneBridge = (typeof window !== 'undefined' && window.__CORVANE__) || null;
const invoke = corvaneBridge && corvaneBridge.core && typeof corvaneBridge.core.invoke === 'function'
  ? corvaneBridge.core.invoke
  : () => Promise.reject('Bridge non disponibile');
const openerApi = (typeof window !== 'undefined' && window.__CORVANE_OPENER__) || (corvaneBridge && corvaneBridge.opener) || null;
const openExternalUrl = openerApi && typeof openerApi.openUrl === 'function'
  ? openerApi.openUrl
  : () => Promise.reject('Opener non disponibile');
const appWindowApi = (corvaneBridge && corvaneBridge.window) || null;
const dialogApi = (corvaneBridge && corvaneBridge.dialog) || null;

// ---------------------------------------------------------------------------
// State and element cache
// ---------------------------------------------------------------------------

const state = {
  selectedModel: null,
  models: [],
  conversation: [],
  messageHistory: [],
  messageHistoryIndex: -1,
  attachedFiles: [],
  agentMode: true,
  currentIteration: 0,
  maxIterations: 5,
  systemPromptAdded: false,
  pendingToolCalls: [],
  isProcessing: false,
  greetingMessage: null,
  greetingShown: false,
  backendKind: 'ollama_local',
  nodaraFound: false,
  nodaraServices: [],
  customSystemPrompt: { enabled: false, content: '' },
  currentConversationId: null,
  memoryConversations: [],
  memoryContext: '',
  memoryContextInjected: false,
  calendarEvents: [],
  calendarStatusTimeout: null,
};

// A confirmation is waiting for the user, or a confirmed tool chain is still running:
// a send in between would interleave a second turn with the first one's queue.
let confirmationPending = false;
let toolChainActive = false;
// Bumped whenever the live conversation is replaced (leaveConversation). A turn notes it
// when it starts and checks it after every await, so no step of a turn ever shows, sends
// or stores anything in the conversation that took its place.
let conversationEpoch = 0;
// Index of the current turn's user entry, for the rollback after a failed model request.
let turnStartIndex = -1;
// While a whole conversation is redrawn, bubbles scroll once at the end, not one by one
// (reading the scroll height after every append forces a layout each time).
let deferScroll = false;

const ELEMENT_IDS = [
  // Screens
  'setup-screen', 'loading-screen', 'chat-screen',
  // Setup screen
  'scanning-indicator', 'server-list', 'servers', 'server-url', 'connect-btn', 'rescan-btn', 'setup-error',
  'loading-text', 'greeting-banner', 'nodara-status',
  // Chat screen
  'model-selector', 'agent-mode-toggle', 'iteration-counter', 'sql-config-btn', 'new-chat-btn', 'disconnect-btn',
  'messages', 'error-banner', 'error-text', 'close-error', 'attached-files', 'message-input', 'attach-btn',
  'send-btn', 'backend-indicator', 'calendar-list', 'calendar-status', 'export-calendar-btn', 'clear-calendar-btn',
  // SQL dialog
  'sql-modal', 'close-sql-modal', 'close-sql-btn', 'sql-server', 'sql-database', 'sql-credentials', 'sql-username',
  'sql-password', 'sql-trust-cert', 'sql-status', 'test-sql-btn',
  // Confirmation dialog, version badge
  'confirm-modal', 'confirm-details', 'confirm-allow', 'confirm-cancel', 'version-indicator',
  // Settings dialog
  'settings-btn', 'settings-modal', 'close-settings-modal', 'close-settings-btn', 'custom-prompt-enabled',
  'custom-prompt-content', 'settings-status', 'save-settings-btn', 'data-dir-info', 'data-dir-path',
  // History sidebar
  'history-list', 'clear-history-btn',
];

function elementKey(id) {
  if (id === 'attached-files') return 'attachedFilesContainer';
  return id.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
}

const elements = {};
for (const id of ELEMENT_IDS) {
  elements[elementKey(id)] = document.getElementById(id);
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// First `max` UTF-16 units of a text, one unit fewer when the cut would split a surrogate pair.
function cutText(text, max) {
  if (text.length <= max) return text;
  let end = max;
  if (end > 0) {
    const last = text.charCodeAt(end - 1);
    const next = text.charCodeAt(end);
    if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) end -= 1;
  }
  return text.slice(0, end);
}

function show(el) { if (el) el.classList.remove('hidden'); }
function hide(el) { if (el) el.classList.add('hidden'); }

function timeValue(text) {
  const t = Date.parse(text);
  return Number.isNaN(t) ? -Infinity : t;
}

// Every date and time the page writes uses one locale: the web view's language when it is a
// valid language tag, else Italian. Under LANG=C.UTF-8 WebKit reports "C", which the
// formatting functions refuse with an exception.
const FALLBACK_LOCALE = 'it-IT';

function validatedLocale(tag) {
  if (typeof tag !== 'string' || tag.trim() === '') return FALLBACK_LOCALE;
  try {
    const [canonical] = Intl.getCanonicalLocales(tag);
    return canonical || FALLBACK_LOCALE;
  } catch (_) {
    return FALLBACK_LOCALE;
  }
}

const PAGE_LOCALE = validatedLocale(typeof navigator !== 'undefined' ? navigator.language : undefined);

// Made once, on first use: building a formatter costs far more than formatting with it (the
// engine loads the locale's calendar data for it), and the setup screen shows no date.
function formatMadeOnFirstUse(options) {
  let made = null;
  return {
    format(date) {
      if (!made) made = new Intl.DateTimeFormat(PAGE_LOCALE, options);
      return made.format(date);
    },
  };
}

const DATE_FORMAT = formatMadeOnFirstUse(undefined);
const TIME_FORMAT = formatMadeOnFirstUse({ hour: '2-digit', minute: '2-digit' });
const EVENT_DATE_FORMAT = formatMadeOnFirstUse({ day: '2-digit', month: 'short', year: 'numeric' });

function formatDateTime(text) {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return String(text);
  return DATE_FORMAT.format(d) + ' ' + TIME_FORMAT.format(d);
}

function emptyStateHtml() {
  return '<div class="empty-state"><div class="empty-title">Inizia una conversazione</div>' +
    '<div class="empty-subtitle">Scrivi un messaggio per iniziare</div></div>';
}

// ---------------------------------------------------------------------------
// Greeting templates
// ---------------------------------------------------------------------------

const greetingTemplates = {
  en: (name) => `Hello ${name}! Welcome to Corvane.`,
  it: (name) => `Ciao ${name}! Benvenuto su Corvane.`,
  es: (name) => `Hola ${name}! Bienvenido a Corvane.`,
  fr: (name) => `Bonjour ${name} ! Bienvenue sur Corvane.`,
  de: (name) => `Hallo ${name}! Willkommen bei Corvane.`,
  pt: (name) => `Olá ${name}! Bem-vindo ao Corvane.`,
  nl: (name) => `Hallo ${name}! Welkom bij Corvane.`,
  sv: (name) => `Hej ${name}! Välkommen till Corvane.`,
  da: (name) => `Hej ${name}! Velkommen til Corvane.`,
  fi: (name) => `Hei ${name}! Tervetuloa Corvaneon.`,
  pl: (name) => `Cześć ${name}! Witamy w Corvane.`,
  tr: (name) => `Merhaba ${name}! Corvane'ya hoş geldin.`,
  ro: (name) => `Salut ${name}! Bine ai venit la Corvane.`,
  cs: (name) => `Ahoj ${name}! Vítej v Corvane.`,
  sk: (name) => `Ahoj ${name}! Vitaj v Corvane.`,
  hu: (name) => `Szia ${name}! Üdv a Corvaneban.`,
  el: (name) => `Γεια σου ${name}! Καλώς ήρθες στο Corvane.`,
  ru: (name) => `Здравствуйте, ${name}! Добро пожаловать в Corvane.`,
  uk: (name) => `Привіт ${name}! Ласкаво просимо до Corvane.`,
  zh: (name) => `你好，${name}！欢迎使用 Corvane。`,
  ja: (name) => `こんにちは、${name}さん！Corvaneへようこそ。`,
  ko: (name) => `안녕하세요, ${name}님! Corvane에 오신 것을 환영합니다.`,
};

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

async function init() {
  initEventListeners();
  if (elements.agentModeToggle) elements.agentModeToggle.checked = state.agentMode;
  updateIterationCounter();
  await loadVersionIndicator();
  await loadGreeting();
  await loadSettings();
  await loadMemory();
  await loadCalendarEventsFromStore();
  renderHistoryList();
  checkForUpdates();
  await scanNetwork();
}

function on(el, event, handler) {
  if (el) el.addEventListener(event, handler);
}

function initEventListeners() {
  on(elements.connectBtn, 'click', () => connect());
  on(elements.rescanBtn, 'click', () => scanNetwork());
  on(elements.serverUrl, 'keypress', (e) => { if (e.key === 'Enter') connect(); });
  on(elements.modelSelector, 'change', (e) => { state.selectedModel = e.target.value; });
  on(elements.agentModeToggle, 'change', (e) => {
    state.agentMode = e.target.checked;
    updateIterationCounter();
  });
  on(elements.sendBtn, 'click', () => sendMessage());
  on(elements.attachBtn, 'click', () => attachFile());
  on(elements.messageInput, 'input', () => updateSendButton());
  on(elements.messageInput, 'keydown', handleMessageKeydown);
  on(elements.newChatBtn, 'click', () => newChat());
  on(elements.disconnectBtn, 'click', () => disconnect());
  on(elements.closeError, 'click', () => hideError());

  on(elements.sqlConfigBtn, 'click', () => showSqlModal());
  on(elements.closeSqlModal, 'click', () => hideSqlModal());
  on(elements.closeSqlBtn, 'click', () => hideSqlModal());
  on(elements.testSqlBtn, 'click', () => testSqlConnection());
  document.querySelectorAll('input[name="sql-auth"]').forEach((radio) => {
    radio.addEventListener('change', () => updateSqlAuth());
  });

  if (elements.settingsBtn) on(elements.settingsBtn, 'click', () => showSettingsModal());
  if (elements.closeSettingsModal) on(elements.closeSettingsModal, 'click', () => hideSettingsModal());
  if (elements.closeSettingsBtn) on(elements.closeSettingsBtn, 'click', () => hideSettingsModal());
  if (elements.saveSettingsBtn) on(elements.saveSettingsBtn, 'click', () => saveSettings());
  if (elements.clearHistoryBtn) on(elements.clearHistoryBtn, 'click', () => clearAllConversations());
  if (elements.clearCalendarBtn) on(elements.clearCalendarBtn, 'click', () => clearAllCalendarEvents());
  if (elements.exportCalendarBtn) on(elements.exportCalendarBtn, 'click', () => exportCalendarAsIcs());

  on(elements.sqlModal, 'click', (e) => { if (e.target === elements.sqlModal) hideSqlModal(); });
  on(elements.confirmModal, 'click', (e) => {
    if (e.target === elements.confirmModal) {
      hide(elements.confirmModal);
      state.pendingToolCalls = [];
      confirmationPending = false;
      updateSendButton();
    }
  });
  on(elements.settingsModal, 'click', (e) => { if (e.target === elements.settingsModal) hideSettingsModal(); });
}

function showScreen(screenId) {
  for (const id of ['setup-screen', 'loading-screen', 'chat-screen']) {
    hide(document.getElementById(id));
  }
  show(document.getElementById(screenId));
}

function showError(message) {
  const text = typeof message === 'string' ? message : String(message);
  const setup = elements.setupScreen;
  if (setup && !setup.classList.contains('hidden')) {
    elements.setupError.textContent = text;
    show(elements.setupError);
  } else {
    elements.errorText.textContent = text;
    show(elements.errorBanner);
  }
}

function hideError() {
  hide(elements.setupError);
  hide(elements.errorBanner);
}

function scrollToBottom() {
  const box = elements.messages;
  if (box) box.scrollTop = box.scrollHeight;
}

function normalizeLanguageCode(tag) {
  if (typeof tag !== 'string' || tag === '') return null;
  const lower = tag.trim().toLowerCase();
  if (lower === '') return null;
  const code = lower.split(/[-_]/)[0];
  return code === '' ? null : code;
}

async function loadVersionIndicator() {
  if (!elements.versionIndicator) return;
  try {
    const version = await invoke('get_app_version');
    if (!version) return;
    elements.versionIndicator.textContent = 'v' + version;
    show(elements.versionIndicator);
  } catch (error) {
    console.warn('Impossibile recuperare la versione dell\'applicazione:', error);
  }
}

function chooseGreetingLanguage(profileLanguage, navigatorLanguage, navigatorLanguages) {
  const candidates = [];
  if (typeof profileLanguage === 'string' && profileLanguage !== '') candidates.push(profileLanguage);
  if (navigatorLanguage) candidates.push(navigatorLanguage);
  if (navigatorLanguages && typeof navigatorLanguages.length === 'number') {
    for (const tag of navigatorLanguages) candidates.push(tag);
  }
  for (const tag of candidates) {
    const code = normalizeLanguageCode(tag);
    if (code !== null && Object.prototype.hasOwnProperty.call(greetingTemplates, code)) return code;
  }
  return 'en';
}

function greetingName(profile) {
  let name = profile && typeof profile.display_name === 'string' && profile.display_name !== ''
    ? profile.display_name
    : (profile && typeof profile.username === 'string' ? profile.username : '');
  name = name.trim();
  if (name === '') name = 'Corvane user';
  if (name.length > 32) name = cutText(name, 29) + '...';
  return name;
}

async function loadGreeting() {
  if (!elements.greetingBanner) return;
  let profile;
  try {
    profile = await invoke('get_user_profile');
  } catch (error) {
    console.warn('Impossibile caricare il saluto personalizzato:', error);
    return;
  }
  const nav = typeof navigator !== 'undefined' ? navigator : {};
  const language = chooseGreetingLanguage(profile && profile.primary_language, nav.language, nav.languages);
  const greeting = greetingTemplates[language](greetingName(profile));
  elements.greetingBanner.textContent = greeting;
  show(elements.greetingBanner);
  state.greetingMessage = greeting;
  state.greetingShown = false;
}

async function checkForUpdates() {
  try {
    const result = await invoke('check_for_updates');
    if (!result || !result.status) return;
    switch (result.status) {
      case 'unsupported':
      case 'up_to_date':
        return;
      case 'error':
        console.warn('Update check error:', result.message);
        return;
      case 'update_available':
        break;
      default:
        return;
    }
    const latest = result.latest_version;
    const current = result.current_version;
    const url = result.download_url;
    if (!url) {
      console.warn('Nessun URL di download disponibile per l\'aggiornamento.');
      return;
    }
    const question = 'È disponibile una nuova versione (' + latest + ').\n' +
      'Versione corrente: ' + current + '.\n' +
      'Vuoi installare l\'aggiornamento ora?';
    const yes = await window.confirm(question);
    if (yes !== true) return;
    try {
      await invoke('download_and_install_update', { url, version: latest });
    } catch (error) {
      showError('Errore durante l\'installazione dell\'aggiornamento: ' + errorText(error));
      return;
    }
    const text = 'Installazione avviata. L\'applicazione verrà chiusa per completare l\'aggiornamento.';
    try {
      if (dialogApi) await dialogApi.message(text);
      else window.alert(text);
    } catch (_) { /* dismissed or refused: close all the same */ }
    try {
      if (appWindowApi) await appWindowApi.getCurrentWindow().close();
    } catch (error) {
      console.warn('Impossibile chiudere la finestra:', error);
    }
  } catch (error) {
    console.warn('Controllo aggiornamenti non riuscito:', error);
  }
}

// ---------------------------------------------------------------------------
// Server discovery and connection
// ---------------------------------------------------------------------------

// IPv6 literals need brackets inside a URL.
function serviceUrl(service) {
  let host = String(service.host);
  if (host.includes(':') && !host.startsWith('[')) host = '[' + host + ']';
  return 'http://' + host + ':' + service.port;
}

function serverIcon(url, isNodara) {
  if (isNodara) return '🤖';
  return (url.includes('localhost') || url.includes('127.0.0.1')) ? '🏠' : '🌐';
}

function buildServerOption(url, icon, nodaraFlag) {
  const option = document.createElement('div');
  option.className = 'server-option';
  option.textContent = icon + ' ' + url;
  if (nodaraFlag !== undefined) option.dataset.isNodara = nodaraFlag ? 'true' : 'false';
  option.addEventListener('click', () => {
    document.querySelectorAll('.server-option').forEach((o) => o.classList.remove('selected'));
    option.classList.add('selected');
    elements.serverUrl.value = url;
    if (nodaraFlag !== undefined) state.backendKind = nodaraFlag ? 'nodara' : 'ollama_local';
  });
  return option;
}

async function scanNetwork() {
  show(elements.scanningIndicator);
  hide(elements.serverList);
  try {
    let discovery = null;
    try {
      discovery = await invoke('scan_services');
    } catch (_) {
      console.warn('scan_services not available, falling back to scan_network');
    }
    if (discovery) {
      const services = Array.isArray(discovery.nodara_services) ? discovery.nodara_services : [];
      updateNodaraStatus(discovery.nodara_found, services);
      state.backendKind = discovery.recommended_backend;
      const urls = [];
      const nodaraUrls = new Set();
      if (discovery.nodara_found === true) {
        for (const service of services) {
          const url = serviceUrl(service);
          nodaraUrls.add(url);
          if (!urls.includes(url)) urls.push(url);
        }
      }
      for (const url of (Array.isArray(discovery.ollama_servers) ? discovery.ollama_servers : [])) {
        if (!urls.includes(url)) urls.push(url);
      }
      if (urls.length > 0) {
        const known = new Set(services.map(serviceUrl));
        elements.servers.innerHTML = '';
        urls.forEach((url, i) => {
          const isNodara = known.has(url);
          const option = buildServerOption(url, serverIcon(url, isNodara), isNodara);
          if (i === 0) option.classList.add('selected');
          elements.servers.appendChild(option);
        });
        elements.serverUrl.value = urls[0];
        show(elements.serverList);
      }
    } else {
      const urls = await invoke('scan_network');
      if (Array.isArray(urls) && urls.length > 0) {
        const previous = elements.serverUrl.value;
        elements.servers.innerHTML = '';
        for (const url of urls) {
          const option = buildServerOption(url, serverIcon(url, false), undefined);
          if (url === previous) option.classList.add('selected');
          elements.servers.appendChild(option);
        }
        show(elements.serverList);
        elements.serverUrl.value = urls[0];
      }
    }
  } catch (error) {
    console.warn('Scan error:', error);
  } finally {
    hide(elements.scanningIndicator);
  }
}

function updateNodaraStatus(found, services) {
  state.nodaraFound = found;
  state.nodaraServices = services;
  const line = elements.nodaraStatus;
  if (!line) return;
  if (found === true) {
    line.textContent = '🤖 Nodara trovato';
    line.className = 'nodara-status found';
  } else {
    line.textContent = '';
    line.className = 'nodara-status hidden';
  }
}

function updateBackendIndicator() {
  const badge = elements.backendIndicator;
  if (!badge) return;
  if (state.backendKind === 'nodara') {
    badge.textContent = '🤖 Nodara';
    badge.className = 'backend-indicator nodara';
  } else {
    badge.textContent = '🦙 Ollama';
    badge.className = 'backend-indicator ollama';
  }
}

async function connect() {
  const url = elements.serverUrl.value.trim();
  if (url === '') {
    showError('Inserisci un URL valido');
    return;
  }
  hideError();
  elements.connectBtn.disabled = true;
  showScreen('loading-screen');
  elements.loadingText.textContent = state.backendKind === 'nodara' ? 'Connessione ad Nodara...' : 'Connessione al server...';
  const config = {
    kind: state.backendKind === 'nodara' ? 'nodara' : 'ollama_local',
    endpoint: url,
    auth: { none: null },
    nodara_service: null,
  };
  try {
    await invoke('set_backend_config', { config });
  } catch (_) {
    console.warn('set_backend_config not available, using legacy connect');
  }
  try {
    await invoke('connect_to_server', { url });
  } catch (error) {
    showScreen('setup-screen');
    showError(errorText(error));
    elements.connectBtn.disabled = false;
    return;
  }
  await loadModels();
  updateBackendIndicator();
}

function modelOptionText(model) {
  const marker = model.category === 'light' ? '🟢' : (model.category === 'medium' ? '🟡' : '🔴');
  return marker + ' ' + model.name + ' (' + Number(model.size_gb).toFixed(1) + ' GB)';
}

async function loadModels() {
  elements.loadingText.textContent = 'Caricamento modelli...';
  try {
    const models = await invoke('list_models');
    if (!Array.isArray(models) || models.length === 0) {
      showScreen('setup-screen');
      showError('Nessun modello disponibile. Scarica un modello con "ollama pull <model>"');
      elements.connectBtn.disabled = false;
      return;
    }
    state.models = models;
    const selector = elements.modelSelector;
    selector.innerHTML = '';
    for (const model of models) {
      const option = document.createElement('option');
      option.value = model.name;
      option.textContent = modelOptionText(model);
      selector.appendChild(option);
    }
    state.selectedModel = models[0].name;
    selector.value = models[0].name;
    showScreen('chat-screen');
    await loadMemory();
    renderHistoryList();
    elements.connectBtn.disabled = false;
    if (state.greetingMessage && !state.greetingShown) {
      addMessage('system', state.greetingMessage, getTimestamp());
      state.greetingShown = true;
    }
  } catch (error) {
    showScreen('setup-screen');
    showError('Errore caricamento modelli: ' + errorText(error));
    elements.connectBtn.disabled = false;
  }
}

// Leaving a conversation abandons its turn. The back end drops the turn's chat request, so
// the next conversation can send at once (a slow model may take minutes, or never answer).
function leaveConversation() {
  const pending = agentBusy();
  conversationEpoch += 1;
  turnStartIndex = -1;
  state.isProcessing = false;
  toolChainActive = false;
  if (confirmationPending) {
    confirmationPending = false;
    hide(elements.confirmModal);
  }
  if (pending) invoke('cancel_chat').catch((error) => console.warn('Impossibile annullare la richiesta:', error));
  updateSendButton();
}

function resetLiveConversation() {
  leaveConversation();
  state.conversation = [];
  state.attachedFiles = [];
  state.systemPromptAdded = false;
  state.currentIteration = 0;
  state.pendingToolCalls = [];
  state.messageHistoryIndex = -1;
  state.currentConversationId = null;
  state.memoryContextInjected = false;
}

async function newChat() {
  await saveCurrentConversation();
  resetLiveConversation();
  state.memoryContext = buildMemoryContext();
  elements.messages.innerHTML = emptyStateHtml();
  updateAttachedFiles();
  updateIterationCounter();
  hideError();
  renderHistoryList();
}

async function disconnect() {
  await saveCurrentConversation();
  resetLiveConversation();
  state.models = [];
  state.selectedModel = null;
  state.greetingShown = false;
  state.memoryContext = buildMemoryContext();
  elements.messages.innerHTML = emptyStateHtml();
  showScreen('setup-screen');
  renderHistoryList();
  updateAttachedFiles();
  updateIterationCounter();
  hideError();
}

// ---------------------------------------------------------------------------
// Chat turn and preamble
// ---------------------------------------------------------------------------

const FORMULA_RULES = [
  'IMPORTANTE: Per questa conversazione, quando devi mostrare formule matematiche NON usare LaTeX. Usa SOLO:',
  '• Caratteri Unicode: √ ² ³ ∫ ∑ π ∞ ≤ ≥ ≠ ± × ÷',
  '• Notazione testuale: sqrt(), ^2, ^3, /',
].join('\n');

const AGENT_GUIDELINES = [
  '**LINEE GUIDA:**',
  '- Usa i tool appropriati per le richieste dell\'utente.',
  '- Se la risposta richiede dati aggiornati o verifiche, esegui `web_search` e integra solo fonti considerate affidabili.',
  '- Quando ricevi note di ricerca dal backend, trattale come riferimenti da citare in formato [Titolo](URL) indicando il dominio.',
  '- Riassumi con parole tue e segnala eventuali incongruenze o assenza di dati aggiornati.',
].join('\n');

const ACKNOWLEDGEMENT = 'Perfetto! Sono pronto ad aiutarti.';

async function getToolsDescription() {
  if (!state.agentMode) return '';
  return await invoke('get_tools_description');
}

// Builds the hidden preamble from its parts; `toolsDescription` is null without agent mode.
function buildPreambleText(customPrompt, toolsDescription, memoryContext, memoryInjected) {
  const parts = [FORMULA_RULES];
  if (customPrompt && customPrompt.enabled === true && typeof customPrompt.content === 'string' &&
      customPrompt.content.trim() !== '') {
    parts.push('**ISTRUZIONI PERSONALIZZATE DELL\'UTENTE:**\n' + customPrompt.content.trim());
  }
  if (toolsDescription !== null) {
    parts.push(toolsDescription + '\n\n' + AGENT_GUIDELINES);
  }
  if (!memoryInjected && memoryContext) {
    parts.push('**MEMORIA UTENTE STORICA:**\n' + memoryContext + '\n' +
      'Utilizza queste note per mantenere coerenza con preferenze, tono e conoscenze condivise. ' +
      'Evita di ripetere le frasi letteralmente, ma rispondi tenendo conto di queste informazioni.');
  }
  return parts.join('\n\n');
}

const NEWS_KEYWORDS = ['notizie', 'news', 'ultima ora', 'ultimora', 'aggiornamenti', 'aggiornamento', 'novita',
  'cronaca', 'titoli', 'prime pagine'];

function detectNewsQuery(text) {
  if (typeof text !== 'string' || text === '') return null;
  const folded = normalizeTextForMatch(text);
  const isNews = NEWS_KEYWORDS.some((k) => folded.includes(k)) ||
    (folded.includes('oggi') && ['successo', 'accaduto', 'succede'].some((k) => folded.includes(k)));
  if (!isNews) return null;
  const trimmed = text.trim();
  return trimmed.length > 6 ? trimmed : 'notizie oggi';
}

function newsReminderText(query) {
  return 'PROMEMORIA AGENTE: L\'utente sta chiedendo notizie o eventi attuali. Esegui il tool web_search con la query ' +
    '"' + query.replace(/"/g, '\'') + '"' +
    ' (usa max_results=5) prima di rispondere. Riassumi i risultati aggiornati in italiano e cita le fonti principali ' +
    'usando collegamenti Markdown [Titolo](URL) e indicando il dominio della fonte.';
}

function buildMessageContent(typed, files) {
  if (!files || files.length === 0) return typed;
  let content = 'File allegati:\n\n';
  for (const file of files) content += '=== ' + file.name + ' ===\n' + file.content + '\n\n';
  return content + '---\n\n' + typed;
}

function buildDisplayText(typed, files) {
  if (!files || files.length === 0) return typed;
  return files.map((f) => '📎 ' + f.name).join('\n') + '\n\n' + typed;
}

function agentBusy() {
  return state.isProcessing || confirmationPending || toolChainActive;
}

async function sendMessage() {
  const typed = (elements.messageInput.value || '').trim();
  if (typed === '' && state.attachedFiles.length === 0) return;
  if (agentBusy()) return;

  const epoch = conversationEpoch;
  const replaced = () => epoch !== conversationEpoch;
  state.isProcessing = true;
  updateSendButton();
  state.currentIteration = 0;
  updateIterationCounter();
  hideError();

  const files = state.attachedFiles.slice();
  const content = buildMessageContent(typed, files);
  const placeholder = elements.messages.querySelector('.empty-state');
  const bubble = addMessage('user', buildDisplayText(typed, files), getTimestamp());

  if (!state.systemPromptAdded && state.conversation.length === 0) {
    let tools = null;
    if (state.agentMode) {
      try {
        tools = await getToolsDescription();
      } catch (error) {
        if (replaced()) return;
        // Without the tool list the turn cannot start as intended: nothing of it stays.
        bubble.remove();
        if (placeholder && !placeholder.isConnected) elements.messages.prepend(placeholder);
        showError('Errore: ' + errorText(error));
        state.isProcessing = false;
        updateSendButton();
        return;
      }
      if (replaced()) return;
    }
    const preamble = buildPreambleText(state.customSystemPrompt, tools, state.memoryContext, state.memoryContextInjected);
    state.memoryContextInjected = true;
    state.conversation.push({ role: 'user', content: preamble, hidden: true });
    state.conversation.push({ role: 'assistant', content: ACKNOWLEDGEMENT, hidden: true });
    state.systemPromptAdded = true;
  }

  turnStartIndex = state.conversation.length;
  state.conversation.push({ role: 'user', content, hidden: false });
  if (state.agentMode) {
    const query = detectNewsQuery(typed);
    if (query !== null) state.conversation.push({ role: 'user', content: newsReminderText(query), hidden: true });
  }

  await saveCurrentConversation({ force: true });
  if (replaced()) return;
  await autoCaptureCalendarEvents(typed);
  if (replaced()) return;

  if (typed !== '') {
    state.messageHistory.push(typed);
    state.messageHistoryIndex = -1;
  }
  elements.messageInput.value = '';
  state.attachedFiles = [];
  updateAttachedFiles();
  updateSendButton();

  await processChat();
}

async function processChat() {
  const epoch = conversationEpoch;
  const replaced = () => epoch !== conversationEpoch;
  const start = turnStartIndex;
  try {
    addLoadingIndicator();
    const answer = await invoke('chat', { model: state.selectedModel, messages: state.conversation });
    if (replaced()) return;
    removeLoadingIndicator();
    const content = answer && typeof answer.content === 'string' ? answer.content : '';
    state.conversation.push({ role: 'assistant', content, hidden: false });
    addMessage('assistant', content, answer ? answer.timestamp : null);
    if (state.agentMode) {
      const calls = await invoke('parse_tool_calls', { response: content });
      if (replaced()) return;
      if (Array.isArray(calls) && calls.length > 0) {
        state.pendingToolCalls = calls;
        await processNextToolCall();
      } else {
        await saveCurrentConversation();
      }
    } else {
      await saveCurrentConversation();
    }
  } catch (error) {
    // An abandoned turn's failure (its cancelled request among them) shows nothing.
    if (replaced()) return;
    removeLoadingIndicator();
    showError('Errore: ' + errorText(error));
    if (start >= 0) state.conversation.splice(start);
  } finally {
    // The flag of an abandoned turn was cleared when it was left; it may be a newer turn's now.
    if (!replaced()) {
      state.isProcessing = false;
      updateSendButton();
    }
  }
}

// ---------------------------------------------------------------------------
// Agent loop and confirmation
// ---------------------------------------------------------------------------

async function processNextToolCall() {
  if (state.pendingToolCalls.length === 0) return;
  const epoch = conversationEpoch;
  const call = state.pendingToolCalls[0];
  const dangerous = await invoke('check_tool_dangerous', { toolName: call.tool_name });
  if (epoch !== conversationEpoch) return;
  if (dangerous === true) {
    showConfirmModal(call);
    return;
  }
  await executeToolCall(call);
}

function toolResultText(result) {
  if (result.output) return result.output;
  if (result.error !== null && result.error !== undefined) return String(result.error);
  return '';
}

// Only the link tools hand the page an address to open; a "URL: " line from any other tool
// is text it read (a file, a web page) and stays text. browser_open opens the address the
// model chose, so only once the user allowed that very call.
function opensReturnedAddress(toolCall, consented) {
  const name = toolCall.tool_name;
  return name === 'map_open' || name === 'youtube_search' || (name === 'browser_open' && consented === true);
}

async function executeToolCall(toolCall, consented = false) {
  const epoch = conversationEpoch;
  const index = state.pendingToolCalls.indexOf(toolCall);
  if (index >= 0) state.pendingToolCalls.splice(index, 1);
  let result;
  try {
    result = await invoke('execute_tool', { toolCall });
  } catch (error) {
    if (epoch === conversationEpoch) showError('Errore esecuzione tool: ' + errorText(error));
    return;
  }
  if (epoch !== conversationEpoch) return;
  const text = toolResultText(result);
  addMessage('system', '🔧 ' + result.tool_name + ': ' + (result.success === true ? '✅' : '❌') + '\n' + text, getTimestamp());
  state.conversation.push({ role: 'user', content: '**Risultato Tool:** ' + result.tool_name + '\n' + text, hidden: true });
  if (result.success === true && typeof result.output === 'string' && result.output.startsWith('URL: ') &&
      opensReturnedAddress(toolCall, consented)) {
    try {
      await openExternalUrl(result.output.slice(5));
    } catch (error) {
      console.warn('Failed to open URL:', error);
    }
    if (epoch !== conversationEpoch) return;
  }
  state.currentIteration += 1;
  updateIterationCounter();
  if (state.pendingToolCalls.length > 0) {
    try {
      await processNextToolCall();
    } catch (error) {
      if (epoch === conversationEpoch) showError('Errore esecuzione tool: ' + errorText(error));
    }
  } else if (state.currentIteration < state.maxIterations) {
    await continueAgentLoop();
  } else {
    showError('Raggiunto limite massimo di iterazioni agentiche');
  }
}

async function continueAgentLoop() {
  const epoch = conversationEpoch;
  try {
    addLoadingIndicator();
    const answer = await invoke('chat', { model: state.selectedModel, messages: state.conversation });
    if (epoch !== conversationEpoch) return;
    removeLoadingIndicator();
    const content = answer && typeof answer.content === 'string' ? answer.content : '';
    state.conversation.push({ role: 'assistant', content, hidden: false });
    addMessage('assistant', content, answer ? answer.timestamp : null);
    const calls = await invoke('parse_tool_calls', { response: content });
    if (epoch !== conversationEpoch) return;
    if (Array.isArray(calls) && calls.length > 0) {
      state.pendingToolCalls = calls;
      await processNextToolCall();
    } else {
      await saveCurrentConversation();
    }
  } catch (error) {
    if (epoch !== conversationEpoch) return;
    removeLoadingIndicator();
    showError('Errore: ' + errorText(error));
  }
}

// The confirmation shows what will run, not what it looks like: characters that draw
// nothing or only blank space are written as escapes, and a long run of blanks is written
// as its count, so nothing can push the rest of a command out of the box.
const BLANK_LOOKING = /^(?:[\p{Cc}\p{Cf}\p{Cs}\p{Co}\p{Cn}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}\u2800\u{1D159}]|(?! )\p{Zs})$/u;
const JSON_SHORT_ESCAPES = { '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t' };
// A run of blanks that shows longer than this would take a line of the box or more.
const BLANK_RUN_LIMIT = 40;
const BLANK_GROUP_LIMIT = 12;
const BLANK_RUN_KINDS = 3;

function codePointEscape(code) {
  return code > 0xFFFF ? '\\u{' + code.toString(16) + '}' : '\\u' + code.toString(16).padStart(4, '0');
}

// How a blank is shown (a space as itself, the others escaped), or null for any other
// character; worked out once per character.
const blankShownCache = new Map();

function blankShown(code) {
  if (code > 0x20 && code < 0x7F) return null;
  let shown = blankShownCache.get(code);
  if (shown === undefined) {
    const c = String.fromCodePoint(code);
    if (c === ' ') shown = ' ';
    else if (JSON_SHORT_ESCAPES[c]) shown = JSON_SHORT_ESCAPES[c];
    else if (BLANK_LOOKING.test(c)) shown = codePointEscape(code);
    else shown = null;
    blankShownCache.set(code, shown);
  }
  return shown;
}

function countedBlank(shown, count) {
  return shown === ' ' ? count + (count === 1 ? ' spazio' : ' spazi') : count + ' × ' + shown;
}

function blankGroupText(group) {
  return group.shown.length * group.count <= BLANK_GROUP_LIMIT
    ? group.shown.repeat(group.count) : '«' + countedBlank(group.shown, group.count) + '»';
}

// A run of blanks too long to show as it is, held in bounded memory however long it is:
// its groups of one repeated character while they stay short, else the count of each kind.
class BlankRun {
  constructor() {
    this.count = 0;
    this.groups = [];
    this.groupedLength = 0;
    this.kinds = [];
    this.rest = 0;
  }

  // `times` copies of one blank, shown as `shown`.
  add(shown, times) {
    this.count += times;
    if (this.groups !== null) {
      const last = this.groups[this.groups.length - 1];
      if (last && last.shown === shown) {
        this.groupedLength -= blankGroupText(last).length;
        last.count += times;
        this.groupedLength += blankGroupText(last).length;
      } else {
        const group = { shown, count: times };
        this.groups.push(group);
        this.groupedLength += blankGroupText(group).length;
      }
      if (this.groupedLength > 2 * BLANK_RUN_LIMIT) this.groups = null;
    }
    const kind = this.kinds.find((k) => k.shown === shown);
    if (kind) kind.count += times;
    else if (this.kinds.length < BLANK_RUN_KINDS) this.kinds.push({ shown, count: times });
    else this.rest += times;
  }

  text() {
    if (this.groups !== null) return this.groups.map(blankGroupText).join('');
    const listed = this.kinds.map((k) => countedBlank(k.shown, k.count));
    if (this.rest > 0) listed.push('altri ' + this.rest);
    return '«' + this.count + ' caratteri vuoti: ' + listed.join(', ') + '»';
  }
}

// A text for the confirmation; `quoted` writes it as a JSON string (quotes, `"` and `\`
// escaped).
function confirmText(text, quoted) {
  const source = String(text);
  const escapedAt = (at) => quoted && (source.charCodeAt(at) === 0x22 || source.charCodeAt(at) === 0x5C);
  let out = '';
  let plainFrom = 0;
  let i = 0;
  while (i < source.length) {
    const code = source.codePointAt(i);
    if (escapedAt(i)) {
      out += source.slice(plainFrom, i) + '\\' + source[i];
      i += 1;
      plainFrom = i;
      continue;
    }
    if (blankShown(code) === null) {
      i += code > 0xFFFF ? 2 : 1;
      continue;
    }
    out += source.slice(plainFrom, i);
    // The whole run of blanks, in groups of one repeated character; short runs as they are.
    let literal = '';
    const groups = [];
    let run = null;
    while (i < source.length && !escapedAt(i)) {
      const blank = source.codePointAt(i);
      const shown = blankShown(blank);
      if (shown === null) break;
      const units = blank > 0xFFFF ? 2 : 1;
      let times = 1;
      while (source.codePointAt(i + times * units) === blank) times += 1;
      i += times * units;
      if (run === null && literal.length + shown.length * times <= BLANK_RUN_LIMIT) {
        literal += shown.repeat(times);
        groups.push([shown, times]);
        continue;
      }
      if (run === null) {
        run = new BlankRun();
        for (const [s, n] of groups) run.add(s, n);
      }
      run.add(shown, times);
    }
    out += run === null ? literal : run.text();
    plainFrom = i;
  }
  out += source.slice(plainFrom);
  return quoted ? '"' + out + '"' : out;
}

// Compact JSON as JSON.stringify writes it, with every text passed through confirmText.
function confirmValue(value) {
  if (typeof value === 'string') return confirmText(value, true);
  if (Array.isArray(value)) return '[' + value.map((v) => (v === undefined ? 'null' : confirmValue(v))).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    return '{' + Object.keys(value).filter((k) => value[k] !== undefined)
      .map((k) => confirmText(k, true) + ':' + confirmValue(value[k])).join(',') + '}';
  }
  const json = JSON.stringify(value);
  return json === undefined ? 'null' : json;
}

// A password typed for the connection is not shown; that there is one is.
function confirmParameter(toolName, key, value) {
  if (toolName === 'sql_connect' && key === 'password' && value !== null && value !== '') return '******** (nascosta)';
  return confirmValue(value);
}

function confirmDetailsHtml(toolCall) {
  let html = '<strong>Tool:</strong> ' + escapeHtml(confirmText(toolCall.tool_name, false)) + '<br><strong>Parametri:</strong>';
  const params = toolCall.parameters && typeof toolCall.parameters === 'object' ? toolCall.parameters : {};
  const lines = Object.keys(params).map((key) =>
    escapeHtml(confirmText(key, false)) + ': ' + escapeHtml(confirmParameter(toolCall.tool_name, key, params[key])));
  if (lines.length > 0) html += '<br>' + lines.join('<br>');
  return html;
}

function showConfirmModal(toolCall) {
  const epoch = conversationEpoch;
  elements.confirmDetails.innerHTML = confirmDetailsHtml(toolCall);
  confirmationPending = true;
  show(elements.confirmModal);
  updateSendButton();
  elements.confirmAllow.onclick = async () => {
    hide(elements.confirmModal);
    if (epoch !== conversationEpoch) return;
    confirmationPending = false;
    toolChainActive = true;
    updateSendButton();
    try {
      await invoke('set_allow_dangerous', { allow: true });
      if (epoch === conversationEpoch) await executeToolCall(toolCall, true);
    } catch (error) {
      if (epoch === conversationEpoch) showError('Errore esecuzione tool: ' + errorText(error));
    } finally {
      try {
        await invoke('set_allow_dangerous', { allow: false });
      } catch (error) {
        console.warn('set_allow_dangerous failed:', error);
      }
      if (epoch === conversationEpoch) {
        toolChainActive = false;
        updateSendButton();
      }
    }
  };
  elements.confirmCancel.onclick = () => {
    hide(elements.confirmModal);
    if (epoch !== conversationEpoch) return;
    state.pendingToolCalls = [];
    confirmationPending = false;
    addMessage('system', '❌ Operazione annullata dall\'utente', getTimestamp());
    updateSendButton();
  };
}

function updateIterationCounter() {
  const counter = elements.iterationCounter;
  if (!counter) return;
  if (state.agentMode) {
    counter.textContent = '(' + state.currentIteration + '/' + state.maxIterations + ')';
    show(counter);
  } else {
    hide(counter);
  }
}

// ---------------------------------------------------------------------------
// Message rendering
// ---------------------------------------------------------------------------

const THINK_TAG_REGEX = /<think>([\s\S]*?)<\/think>/gi;

function addMessage(role, content, time = null) {
  const box = elements.messages;
  const placeholder = box.querySelector('.empty-state');
  if (placeholder) placeholder.remove();

  const message = document.createElement('div');
  message.className = 'message ' + role;
  const bubble = document.createElement('div');
  bubble.className = 'message-bubble';
  const text = typeof content === 'string' ? content : (content === null || content === undefined ? '' : String(content));

  if (role === 'assistant') {
    const split = splitVisibleContentAndReasoning(text);
    bubble.innerHTML = formatMessage(split.visible);
    if (split.reasoningBlocks.length > 0) {
      const details = document.createElement('details');
      details.className = 'think-block';
      const summary = document.createElement('summary');
      summary.textContent = 'Mostra ragionamento del modello';
      const body = document.createElement('div');
      body.className = 'think-content';
      body.innerHTML = formatMessage(split.reasoningBlocks.join('\n\n'));
      details.appendChild(summary);
      details.appendChild(body);
      details.addEventListener('toggle', () => {
        summary.textContent = details.open ? 'Nascondi ragionamento del modello' : 'Mostra ragionamento del modello';
      });
      bubble.appendChild(details);
    }
  } else if (role === 'user') {
    bubble.innerHTML = escapeHtml(text).replace(/\n/g, '<br>');
  } else {
    bubble.innerHTML = formatMessage(text);
  }
  message.appendChild(bubble);

  if (time !== null && time !== undefined && time !== '') {
    const stamp = document.createElement('div');
    stamp.className = 'message-timestamp';
    stamp.textContent = String(time);
    message.appendChild(stamp);
  }
  box.appendChild(message);
  if (!deferScroll) scrollToBottom();
  return message;
}

function splitVisibleContentAndReasoning(content) {
  if (typeof content !== 'string' || content === '') {
    return { visible: content === null || content === undefined ? '' : content, reasoningBlocks: [] };
  }
  const reasoningBlocks = [];
  // An opening tag with no closing one after it makes the pattern scan to the end of the
  // text, from every such opening: the text after the last closing tag, where no block can
  // start, stays out of its reach.
  const closing = /<\/think>/gi;
  let end = 0;
  while (closing.exec(content)) end = closing.lastIndex;
  const rest = content.slice(0, end).replace(THINK_TAG_REGEX, (_, inner) => {
    const block = inner.trim();
    if (block !== '') reasoningBlocks.push(block);
    return '';
  }) + content.slice(end);
  const visible = rest.replace(/\n{3,}/g, '\n\n').trim();
  return { visible, reasoningBlocks };
}

function formatMessage(text) {
  if (text === null || text === undefined || text === '') return '';
  const lines = String(text).replace(/\r\n/g, '\n').split('\n');
  const out = [];
  let inCode = false;
  let codeLang = '';
  let codeLines = [];
  let list = null;
  let listEnded = false;
  let paragraph = [];

  const emitParagraph = () => {
    if (paragraph.length > 0) out.push('<p>' + paragraph.join('<br>') + '</p>');
    paragraph = [];
  };
  const emitList = () => {
    if (list) {
      out.push('<' + list.kind + '>' + list.items.map((item) => '<li>' + item + '</li>').join('') + '</' + list.kind + '>');
    }
    list = null;
    listEnded = false;
  };
  const emitCode = () => {
    out.push('<pre><code' + (codeLang ? ' class="language-' + codeLang + '"' : '') + '>' + codeLines.join('\n') + '</code></pre>');
    inCode = false;
    codeLang = '';
    codeLines = [];
  };
  const closeBlock = () => {
    if (listEnded) emitList();
    emitParagraph();
    emitList();
  };
  const inline = (s) => applyInlineFormatting(escapeHtml(s));

  for (const raw of lines) {
    const line = raw.replace(/\t/g, '    ');
    const trimmed = line.trim();
    let m;
    if (trimmed.startsWith('```')) {
      if (inCode) {
        emitCode();
      } else {
        emitParagraph();
        emitList();
        inCode = true;
        codeLines = [];
        codeLang = trimmed.slice(3).trim().toLowerCase().replace(/[^a-z0-9+#._-]/g, '');
      }
    } else if (inCode) {
      codeLines.push(escapeHtml(line));
    } else if (trimmed === '') {
      emitParagraph();
      if (list) listEnded = true;
    } else if (list && /^\s{2,}\S/.test(raw)) {
      listEnded = false;
      list.items[list.items.length - 1] += '<br>' + inline(trimmed);
    } else if ((m = /^(#{1,6})\s+(.+)$/.exec(trimmed))) {
      closeBlock();
      const level = m[1].length;
      out.push('<h' + level + '>' + inline(m[2].trim()) + '</h' + level + '>');
    } else if (/^(?:-{3,}|\*{3,}|_{3,})$/.test(trimmed)) {
      closeBlock();
      out.push('<hr>');
    } else if (trimmed.startsWith('>')) {
      closeBlock();
      out.push('<blockquote>' + inline(trimmed.slice(1).replace(/^\s/, '')) + '</blockquote>');
    } else if ((m = /^[-*+]\s+(.+)$/.exec(trimmed)) || (m = /^\d+[.)]\s+(.+)$/.exec(trimmed))) {
      const kind = /^[-*+]/.test(trimmed) ? 'ul' : 'ol';
      emitParagraph();
      listEnded = false;
      if (!list || list.kind !== kind) {
        emitList();
        list = { kind, items: [] };
      }
      list.items.push(inline(m[1]));
    } else {
      // A plain line closes an open list, so paragraphs and lists keep their order.
      if (list) emitList();
      paragraph.push(inline(line));
    }
  }
  if (inCode) emitCode();
  emitParagraph();
  emitList();
  return out.join('');
}

// Placeholders are private-use characters; any such character in the input is turned
// into its character reference first, so the input cannot forge one.
const PH_OPEN = '\uE000';
const PH_CLOSE = '\uE001';
const PH_PATTERN = /\uE000([CEL])(\d+)\uE001/g;

function neutralizePlaceholderChars(html) {
  return html.replace(/[\uE000\uE001]/g, (c) => '&#' + c.charCodeAt(0) + ';');
}

function applyInlineFormatting(text) {
  if (text === null || text === undefined || text === '') return '';
  // Most lines hold none of the marks: skip the passes for them.
  if (!/[`\\[*~\uE000\uE001]/.test(text)) return String(text);
  let s = neutralizePlaceholderChars(String(text));
  const codes = [];
  const escapes = [];
  const links = [];
  const put = (kind, store, value) => { store.push(value); return PH_OPEN + kind + (store.length - 1) + PH_CLOSE; };

  s = s.replace(/`([^`]+)`/g, (_, code) => put('C', codes, code));
  s = s.replace(/\\([*_~`\\])/g, (_, c) => put('E', escapes, c));

  // Placeholders inside an address go back to the text the model wrote.
  const sourceText = (value) => value.replace(PH_PATTERN, (whole, kind, n) => {
    if (kind === 'C') return '`' + codes[Number(n)] + '`';
    if (kind === 'E') return '\\' + escapes[Number(n)];
    return whole;
  });
  const emphasis = (value) => value
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/~~([^~]+)~~/g, '<del>$1</del>')
    .replace(/\*([^*]+)\*/g, '<em>$1</em>');

  s = replaceMarkdownLinks(s, (whole, label, address) => {
    const target = decodeHtmlEntities(sourceText(address).trim());
    if (!/^(?:https?|mailto):/i.test(target)) return whole;
    const href = neutralizePlaceholderChars(escapeHtml(target));
    const inner = label.trim() === '' ? href : emphasis(label);
    return put('L', links, '<a href="' + href + '" target="_blank" rel="noopener noreferrer">' + inner + '</a>');
  });

  s = emphasis(s);

  // One pass puts everything back; a link's own markup holds only escapes and code spans.
  const restore = (value) => value.replace(PH_PATTERN, (whole, kind, n) => {
    if (kind === 'L') return restore(links[Number(n)]);
    if (kind === 'E') return escapeHtml(escapes[Number(n)]);
    return '<code>' + codes[Number(n)] + '</code>';
  });
  return restore(s);
}

// Every "[label](address)" of the text, left to right, replaced by `render(whole, label,
// address)`: a label of one or more characters other than "]", an address of one or more
// other than ")". Scanned by hand, since a regular expression would rescan the rest of the
// text from every "[" (quadratic on long runs of "[" or "[a]("). The next "]" and the next
// ")" are looked up once and kept while they lie ahead.
function replaceMarkdownLinks(text, render) {
  const pieces = [];
  let copied = 0;
  let close = -2;
  let paren = -2;
  let open = text.indexOf('[');
  while (open !== -1) {
    if (close < open + 1) {
      close = text.indexOf(']', open + 1);
      if (close === -1) break;
    }
    let end = -1;
    if (close > open + 1 && text.charCodeAt(close + 1) === 40 /* ( */) {
      if (paren < close + 2) {
        paren = text.indexOf(')', close + 2);
        if (paren === -1) break;
      }
      if (paren > close + 2) end = paren;
    }
    if (end === -1) {
      open = text.indexOf('[', open + 1);
      continue;
    }
    pieces.push(text.slice(copied, open),
      render(text.slice(open, end + 1), text.slice(open + 1, close), text.slice(close + 2, end)));
    copied = end + 1;
    open = text.indexOf('[', copied);
  }
  if (copied === 0) return text;
  pieces.push(text.slice(copied));
  return pieces.join('');
}

function escapeHtml(text) {
  return String(text === null || text === undefined ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const NAMED_ENTITIES = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: '\'', nbsp: '\u00A0', copy: '©', reg: '®', trade: '™',
  hellip: '…', ndash: '–', mdash: '—', lsquo: '‘', rsquo: '’', ldquo: '“', rdquo: '”', laquo: '«', raquo: '»',
  euro: '€', deg: '°', middot: '·', times: '×', divide: '÷', plusmn: '±', sect: '§', para: '¶', bull: '•',
  agrave: 'à', egrave: 'è', eacute: 'é', igrave: 'ì', ograve: 'ò', ugrave: 'ù', Agrave: 'À', Egrave: 'È',
  Eacute: 'É', Igrave: 'Ì', Ograve: 'Ò', Ugrave: 'Ù', ccedil: 'ç', ntilde: 'ñ', uuml: 'ü', ouml: 'ö', auml: 'ä',
};

function decodeHtmlEntities(text) {
  return String(text).replace(/&(#[xX][0-9a-fA-F]+|#\d+|[A-Za-z][A-Za-z0-9]*);/g, (whole, body) => {
    if (body[0] === '#') {
      const code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      if (!Number.isFinite(code) || code < 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
      return String.fromCodePoint(code);
    }
    if (Object.prototype.hasOwnProperty.call(NAMED_ENTITIES, body)) return NAMED_ENTITIES[body];
    return decodeNamedReference(whole);
  });
}

// Any other named reference of HTML, through the web view's own parser: a detached text
// area reads its content as text, and `whole` is only "&name;", so no markup can form.
function decodeNamedReference(whole) {
  try {
    const area = document.createElement('textarea');
    area.innerHTML = whole;
    const value = area.value;
    return typeof value === 'string' && value !== '' ? value : whole;
  } catch (_) {
    return whole;
  }
}

function getTimestamp() {
  return TIME_FORMAT.format(new Date());
}

function addLoadingIndicator() {
  const indicator = document.createElement('div');
  indicator.id = 'chat-loading';
  indicator.className = 'loading-indicator';
  indicator.innerHTML = '<div class="spinner"></div><span>Sto pensando...</span>';
  elements.messages.appendChild(indicator);
  scrollToBottom();
}

function removeLoadingIndicator() {
  const indicator = document.getElementById('chat-loading');
  if (indicator) indicator.remove();
}

// ---------------------------------------------------------------------------
// Attachments and input history
// ---------------------------------------------------------------------------

async function attachFile() {
  let selection;
  try {
    selection = await dialogApi.open({
      multiple: true,
      filters: [{ name: 'Documenti supportati', extensions: ['pdf', 'xlsx', 'xls', 'ods', 'txt', 'md', 'csv'] }],
    });
  } catch (error) {
    showError('Errore selezione file: ' + errorText(error));
    return;
  }
  if (selection === null || selection === undefined) return;
  const paths = Array.isArray(selection) ? selection : [selection];
  let added = false;
  for (const path of paths) {
    if (await addAttachmentFromPath(path)) added = true;
  }
  if (added) {
    updateAttachedFiles();
    updateSendButton();
  }
}

async function addAttachmentFromPath(path) {
  if (state.attachedFiles.some((f) => f.path === path)) return false;
  try {
    const [name, content] = await invoke('read_file', { path });
    state.attachedFiles.push({ name, content, path });
    return true;
  } catch (error) {
    showError('Errore lettura file: ' + errorText(error));
    return false;
  }
}

function updateAttachedFiles() {
  const row = elements.attachedFilesContainer;
  if (!row) return;
  if (state.attachedFiles.length === 0) {
    row.classList.add('hidden');
    row.innerHTML = '';
    return;
  }
  row.classList.remove('hidden');
  row.innerHTML = state.attachedFiles.map((file) =>
    '<div class="file-chip">📎 ' + escapeHtml(file.name) + '<button class="remove-btn">✕</button></div>').join('');
  row.querySelectorAll('.remove-btn').forEach((button, index) => {
    button.addEventListener('click', () => {
      state.attachedFiles.splice(index, 1);
      updateAttachedFiles();
      updateSendButton();
    });
  });
}

function updateSendButton() {
  if (!elements.sendBtn) return;
  const empty = !elements.messageInput || elements.messageInput.value.trim() === '';
  elements.sendBtn.disabled = (empty && state.attachedFiles.length === 0) || agentBusy();
}

function handleMessageKeydown(event) {
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    sendMessage();
    return;
  }
  if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') &&
      !event.shiftKey && !event.altKey && !event.metaKey && !event.ctrlKey) {
    const field = elements.messageInput;
    const value = field.value;
    const start = typeof field.selectionStart === 'number' ? field.selectionStart : value.length;
    const end = typeof field.selectionEnd === 'number' ? field.selectionEnd : value.length;
    if (start !== end) return;
    const singleLine = !value.includes('\n');
    const up = event.key === 'ArrowUp';
    const useHistory = up ? (singleLine || (start === 0 && end === 0))
      : (singleLine || (start === value.length && end === value.length));
    if (useHistory && navigateMessageHistory(up ? 'prev' : 'next')) event.preventDefault();
  }
}

function navigateMessageHistory(direction) {
  const history = state.messageHistory;
  if (history.length === 0) return false;
  if (direction === 'prev') {
    if (state.messageHistoryIndex === -1) state.messageHistoryIndex = history.length - 1;
    else state.messageHistoryIndex = Math.max(0, state.messageHistoryIndex - 1);
  } else if (direction === 'next') {
    if (state.messageHistoryIndex === -1) return false;
    if (state.messageHistoryIndex < history.length - 1) {
      state.messageHistoryIndex += 1;
    } else {
      state.messageHistoryIndex = -1;
      applyHistoryValue('');
      return true;
    }
  } else {
    return false;
  }
  applyHistoryValue(history[state.messageHistoryIndex]);
  return true;
}

function applyHistoryValue(text) {
  const field = elements.messageInput;
  field.value = text;
  try {
    if (typeof field.setSelectionRange === 'function') field.setSelectionRange(text.length, text.length);
  } catch (_) { /* not supported */ }
  updateSendButton();
}

// ---------------------------------------------------------------------------
// SQL and settings dialogs
// ---------------------------------------------------------------------------

function showSqlModal() { show(elements.sqlModal); }
function hideSqlModal() { hide(elements.sqlModal); }

function selectedSqlAuth() {
  const chosen = document.querySelector('input[name="sql-auth"]:checked');
  return chosen ? chosen.value : 'windows';
}

function updateSqlAuth() {
  if (selectedSqlAuth() === 'sql') show(elements.sqlCredentials);
  else hide(elements.sqlCredentials);
}

function setStatusLine(el, modifier, text) {
  el.className = 'sql-status ' + modifier;
  el.textContent = text;
}

async function testSqlConnection() {
  const server = elements.sqlServer.value.trim();
  const database = elements.sqlDatabase.value.trim();
  const authMethod = selectedSqlAuth();
  if (server === '' || database === '') {
    setStatusLine(elements.sqlStatus, 'error', 'Server e Database sono obbligatori');
    return;
  }
  setStatusLine(elements.sqlStatus, 'connecting', '⟳ Connessione in corso...');
  elements.testSqlBtn.disabled = true;
  const trust = elements.sqlTrustCert.checked === true;
  try {
    const id = await invoke('sql_connect', {
      server,
      database,
      authMethod,
      username: authMethod === 'sql' ? elements.sqlUsername.value : null,
      password: authMethod === 'sql' ? elements.sqlPassword.value : null,
      trustServerCertificate: trust,
    });
    setStatusLine(elements.sqlStatus, 'connected',
      '✓ Connesso! ID: ' + id + ' (' + (trust ? 'TLS non verificato' : 'TLS verificato') + ')');
    elements.sqlConfigBtn.textContent = '🗄️ SQL (✓)';
  } catch (error) {
    setStatusLine(elements.sqlStatus, 'error', '✕ Errore: ' + errorText(error));
  } finally {
    elements.testSqlBtn.disabled = false;
  }
}

async function loadSettings() {
  try {
    const prompt = await invoke('load_custom_system_prompt');
    state.customSystemPrompt = { enabled: prompt.enabled, content: prompt.content };
    if (elements.customPromptEnabled) elements.customPromptEnabled.checked = prompt.enabled === true;
    if (elements.customPromptContent) elements.customPromptContent.value = prompt.content;
  } catch (error) {
    console.warn('Impossibile caricare le impostazioni:', error);
  }
}

async function saveSettings() {
  const enabled = elements.customPromptEnabled ? elements.customPromptEnabled.checked === true : false;
  const content = elements.customPromptContent ? elements.customPromptContent.value : '';
  try {
    await invoke('save_custom_system_prompt', { prompt: { enabled, content, updated_at: new Date().toISOString() } });
    state.customSystemPrompt = { enabled, content };
    setStatusLine(elements.settingsStatus, 'success', '✓ Impostazioni salvate');
    setTimeout(() => hide(elements.settingsStatus), 2000);
  } catch (error) {
    setStatusLine(elements.settingsStatus, 'error', '✕ Errore: ' + errorText(error));
  }
}

async function showSettingsModal() {
  await loadSettings();
  try {
    const path = await invoke('get_data_directory');
    elements.dataDirPath.textContent = String(path);
    show(elements.dataDirInfo);
  } catch (error) {
    console.warn('Impossibile ottenere la directory dati:', error);
  }
  show(elements.settingsModal);
}

function hideSettingsModal() {
  hide(elements.settingsModal);
  hide(elements.settingsStatus);
}

// ---------------------------------------------------------------------------
// Conversation history
// ---------------------------------------------------------------------------

async function loadMemory() {
  try {
    const memory = await invoke('load_memory');
    state.memoryConversations = memory && Array.isArray(memory.conversations) ? memory.conversations : [];
    updateMemoryContext();
  } catch (error) {
    console.warn('Impossibile caricare la memoria:', error);
    state.memoryConversations = [];
    state.memoryContext = '';
  }
}

function conversationTitle(conversation) {
  const first = conversation.find((m) => m.hidden !== true && m.role === 'user');
  if (!first) return 'Conversazione senza titolo';
  const content = String(first.content);
  return content.length > 50 ? cutText(content, 50) + '...' : content;
}

async function saveCurrentConversation(options = {}) {
  const force = options && options.force === true;
  const visible = state.conversation.filter((m) => m.hidden !== true).length;
  if (visible === 0 || (!force && visible < 2)) return;
  const messages = state.conversation.map((m) => ({
    role: m.role,
    content: m.content,
    hidden: m.hidden === true,
    timestamp: m.timestamp === undefined ? null : m.timestamp,
  }));
  try {
    if (state.currentConversationId) {
      await invoke('update_conversation_in_memory', { id: state.currentConversationId, messages });
    } else {
      const epoch = conversationEpoch;
      const id = await invoke('add_conversation_to_memory', {
        title: conversationTitle(state.conversation),
        messages,
        model: state.selectedModel || null,
      });
      if (epoch === conversationEpoch) state.currentConversationId = id;
    }
  } catch (error) {
    console.warn('Impossibile salvare la conversazione:', error);
    return;
  }
  await loadMemory();
  renderHistoryList();
}

async function loadConversationFromMemory(id) {
  const found = state.memoryConversations.find((c) => c && c.id === id);
  if (!found) return;
  // The open conversation may have an unsaved tail: store it first, as "Nuova chat" does.
  await saveCurrentConversation();
  const entry = state.memoryConversations.find((c) => c && c.id === id) || found;

  leaveConversation();
  state.conversation = [];
  state.systemPromptAdded = false;
  state.currentIteration = 0;
  state.pendingToolCalls = [];
  state.currentConversationId = id;
  state.memoryContextInjected = true;
  state.memoryContext = buildMemoryContext();

  if (typeof entry.model === 'string' && entry.model !== '') {
    state.selectedModel = entry.model;
    const selector = elements.modelSelector;
    if (selector && Array.from(selector.options).some((o) => o.value === entry.model)) selector.value = entry.model;
  }
  for (const m of Array.isArray(entry.messages) ? entry.messages : []) {
    const item = {
      role: m.role,
      content: m.content,
      hidden: m.hidden === true,
      timestamp: m.timestamp === undefined ? null : m.timestamp,
    };
    if (item.hidden && item.role === 'user') state.systemPromptAdded = true;
    state.conversation.push(item);
  }
  renderConversation();
  renderHistoryList();
  updateIterationCounter();
}

function renderConversation() {
  const box = elements.messages;
  box.innerHTML = '';
  const visible = state.conversation.filter((m) => m.hidden !== true);
  if (visible.length === 0) {
    box.innerHTML = emptyStateHtml();
    return;
  }
  deferScroll = true;
  try {
    for (const m of visible) addMessage(m.role, m.content, m.timestamp);
  } finally {
    deferScroll = false;
  }
  scrollToBottom();
}

function resetAfterHistoryRemoval() {
  resetLiveConversation();
  renderConversation();
  updateAttachedFiles();
  updateIterationCounter();
  hideError();
}

async function deleteConversationFromMemory(id) {
  try {
    await invoke('delete_conversation_from_memory', { id });
  } catch (error) {
    console.warn('Impossibile eliminare la conversazione:', error);
    return;
  }
  if (id === state.currentConversationId) resetAfterHistoryRemoval();
  await loadMemory();
  renderHistoryList();
}

async function clearAllConversations() {
  const yes = await window.confirm('Sei sicuro di voler eliminare tutta la cronologia delle conversazioni?');
  if (yes !== true) return;
  try {
    await invoke('clear_all_conversations');
  } catch (error) {
    console.warn('Impossibile cancellare la cronologia:', error);
    return;
  }
  state.memoryConversations = [];
  resetAfterHistoryRemoval();
  await loadMemory();
  renderHistoryList();
}

// Most recently updated first; equal times keep store order (sort is stable). Each date is
// read once, not once per comparison.
function sortConversationsForHistory(conversations) {
  const keyed = conversations.map((c) => ({ c, t: timeValue(c.updated_at) }));
  keyed.sort((a, b) => b.t - a.t);
  return keyed.map((k) => k.c);
}

function historyItemHtml(c) {
  const active = c.id === state.currentConversationId;
  const id = escapeHtml(c.id);
  let count = 0;
  for (const m of Array.isArray(c.messages) ? c.messages : []) {
    if (m && m.hidden !== true) count += 1;
  }
  let meta = '<span>📅 ' + escapeHtml(formatDateTime(c.updated_at)) + '</span><span>💬 ' + count + ' messaggi</span>';
  if (typeof c.model === 'string' && c.model !== '') meta += '<span>🤖 ' + escapeHtml(c.model) + '</span>';
  return '<div class="history-item' + (active ? ' active' : '') + '" data-id="' + id + '">' +
    '<div class="history-item-content"><div class="history-item-title">' + escapeHtml(c.title) + '</div></div>' +
    '<div class="history-item-meta">' + meta + '</div>' +
    (active ? '<div class="history-item-status">Conversazione attiva</div>' : '') +
    '<div class="history-item-actions"><button class="delete-conv-btn" title="Elimina conversazione" data-id="' + id +
    '">🗑️</button></div></div>';
}

// One listener on the list serves every item and delete button, however often the list is
// redrawn.
function onHistoryClick(event) {
  const list = event.currentTarget;
  const target = event.target instanceof Element ? event.target : null;
  const item = target && target.closest('.history-item');
  if (!item || !list.contains(item)) return;
  const id = item.dataset.id;
  const button = target.closest('.delete-conv-btn');
  if (button && item.contains(button)) {
    event.stopPropagation();
    deleteAfterConfirmation(id);
    return;
  }
  loadConversationFromMemory(id);
}

async function deleteAfterConfirmation(id) {
  const yes = await window.confirm('Eliminare questa conversazione?');
  if (yes === true) await deleteConversationFromMemory(id);
}

let historyListWired = null;
// The markup each item of the list was made from.
const historyItemMarkup = new WeakMap();
// A list this long is drawn whole; in a longer one the items far from the view are kept with
// all their parts but not drawn (data-far) until the view comes near them.
const HISTORY_DRAWN_WHOLE = 200;
// How far from the view items are drawn, in heights of the list, above and below.
const HISTORY_DRAWN_AROUND = 2;
let historyDrawPending = false;

function wireHistoryList(list) {
  list.addEventListener('click', onHistoryClick);
  list.addEventListener('scroll', () => {
    if (historyDrawPending) return;
    historyDrawPending = true;
    requestAnimationFrame(() => {
      historyDrawPending = false;
      drawHistoryNearView();
    });
  }, { passive: true });
  // Also when the list first gets a size (the chat screen shown) and when the window resizes.
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => drawHistoryNearView()).observe(list);
}

// Draws the items that are, or come, near the view. Their positions are read by halving
// (a few reads, whatever the length); items drawn above the view keep it where it was.
function drawHistoryNearView() {
  const list = elements.historyList;
  if (!list || !list.querySelector(':scope > [data-far]')) return;
  const height = list.clientHeight;
  if (height === 0) return;
  const items = list.children;
  const origin = list.getBoundingClientRect().top + list.clientTop - list.scrollTop;
  const topOf = (i) => items[i].getBoundingClientRect().top - origin;
  // The first item that ends after `y`.
  const firstEndingAfter = (y) => {
    let lo = 0;
    let hi = items.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (topOf(mid) + items[mid].offsetHeight > y) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const view = list.scrollTop;
  const from = firstEndingAfter(view - HISTORY_DRAWN_AROUND * height);
  const to = firstEndingAfter(view + (1 + HISTORY_DRAWN_AROUND) * height);
  const inView = firstEndingAfter(view);
  const above = [];
  let farHeight = 0;
  for (let i = from; i <= to; i++) {
    const el = items[i];
    if (!el.hasAttribute('data-far')) continue;
    if (i < inView) {
      if (above.length === 0) farHeight = el.offsetHeight;
      above.push(el);
    }
    el.removeAttribute('data-far');
  }
  let shift = 0;
  for (const el of above) shift += el.offsetHeight - farHeight;
  if (shift !== 0) list.scrollTop = view + shift;
}

// Redraws the list. An item whose markup is unchanged is kept as it is, so a redraw neither
// moves what the user sees nor lays out the whole list again; only new and changed items
// are made.
function renderHistoryList() {
  const list = elements.historyList;
  if (!list) return;
  if (historyListWired !== list) {
    wireHistoryList(list);
    historyListWired = list;
  }
  const conversations = Array.isArray(state.memoryConversations) ? state.memoryConversations.filter(Boolean) : [];
  if (elements.clearHistoryBtn) elements.clearHistoryBtn.disabled = conversations.length === 0;
  if (conversations.length === 0) {
    list.innerHTML = '<div class="empty-history"><p>Nessuna conversazione salvata</p>' +
      '<small>Le conversazioni verranno salvate automaticamente quando le termini</small></div>';
    return;
  }
  const sorted = sortConversationsForHistory(conversations);
  const markup = sorted.map(historyItemHtml);
  const far = markup.length > HISTORY_DRAWN_WHOLE;
  // The items already there, by markup (equal items may repeat); anything else goes.
  const there = new Map();
  const gone = [];
  for (const el of list.children) {
    const html = historyItemMarkup.get(el);
    if (html === undefined) {
      gone.push(el);
    } else if (there.has(html)) {
      there.get(html).push(el);
    } else {
      there.set(html, [el]);
    }
  }
  // One element per item: one already there, else one made now (not drawn yet in a long list).
  const wanted = markup.map((html) => {
    const same = there.get(html);
    return same && same.length > 0 ? same.shift() : null;
  });
  const made = markup.filter((_, i) => wanted[i] === null);
  // A changed item is drawn as the item it replaces was (no change of height in view); a new
  // one in a long list is drawn once the view comes near it.
  const drawnBefore = new Set();
  for (const same of there.values()) {
    for (const el of same) if (!el.hasAttribute('data-far')) drawnBefore.add(el.dataset.id);
  }
  const madeIds = sorted.filter((_, i) => wanted[i] === null).map((c) => String(c.id));
  const madeHtml = (html, k) => (far && !drawnBefore.has(madeIds[k]) ? '<div data-far ' + html.slice(5) : html);
  if (made.length === markup.length) {
    list.innerHTML = made.map(madeHtml).join('');
    Array.from(list.children).forEach((el, i) => historyItemMarkup.set(el, made[i]));
  } else {
    for (const el of gone) el.remove();
    for (const same of there.values()) for (const el of same) el.remove();
    if (made.length > 0) {
      const holder = document.createElement('div');
      holder.innerHTML = made.map(madeHtml).join('');
      const fresh = Array.from(holder.children);
      let k = 0;
      wanted.forEach((el, i) => {
        if (el === null) {
          historyItemMarkup.set(fresh[k], made[k]);
          wanted[i] = fresh[k++];
        }
      });
    }
    let cursor = list.firstElementChild;
    for (const el of wanted) {
      if (el === cursor) cursor = cursor.nextElementSibling;
      else list.insertBefore(el, cursor);
    }
  }
  if (far) {
    drawHistoryNearView();
  } else {
    for (const el of list.querySelectorAll(':scope > [data-far]')) el.removeAttribute('data-far');
  }
}

// ---------------------------------------------------------------------------
// Memory digest
// ---------------------------------------------------------------------------

const MEMORY_CONTEXT_CONFIG = {
  maxConversations: 3,
  maxMessagesPerConversation: 4,
  maxCharsPerMessage: 180,
  maxHighlights: 8,
};

const MIN_HIGHLIGHT_LENGTH = 12;
const MAX_HIGHLIGHT_LENGTH = 220;

// Word edges that count accented letters as letters: JavaScript's own \b is ASCII-only
// and sees no word end after "ò".
const WB_START = '(?<![\\p{L}\\p{M}\\p{N}_])';
const WB_END = '(?![\\p{L}\\p{M}\\p{N}_])';

const MEMORY_HIGHLIGHT_PATTERNS = [
  /\bmi piace\b/i,
  /\bmi ador[oa]\b/i,
  /\bador[oa]\b/i,
  /\bamo\b/i,
  /\bpreferisco\b/i,
  /\bnon sopporto\b/i,
  /\bodio\b/i,
  /\ballergic[oa]\b/i,
  /\bintollerante\b/i,
  /\bdevo\b/i,
  /\bho bisogno\b/i,
  /\bho\s+(una|un|il|la)\b/i,
  /\bdomani\b/i,
  /\bsettimana prossima\b/i,
  /\btra\s+\d+\s+(giorni|settimane|mesi)\b/i,
  /\bsto\s+(lavorando|preparando|studiando)\b/i,
  /\bvado\b/i,
  new RegExp('\\bparteciper[òo]' + WB_END, 'iu'),
  /\bho\s+una\s+(gara|maratona|mezza maratona|visita|riunione)\b/i,
];

function normalizeTextForMatch(text) {
  return String(text).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

function sanitizeMemoryText(value) {
  if (typeof value !== 'string' || value === '') return '';
  return value.replace(/[\s\u0000-\u001F\u007F]+/g, ' ').trim();
}

function truncateMemoryText(text, maxLength) {
  if (typeof text !== 'string' || text === '') return '';
  if (text.length <= maxLength) return text;
  return cutText(text, maxLength - 1).replace(/\s+$/, '') + '…';
}

function extractMemoryHighlights(conversations) {
  const highlights = [];
  const seen = new Set();
  for (const conversation of Array.isArray(conversations) ? conversations : []) {
    if (!conversation) continue;
    for (const message of Array.isArray(conversation.messages) ? conversation.messages : []) {
      if (!message || message.hidden === true || message.role !== 'user') continue;
      const clean = sanitizeMemoryText(message.content);
      if (clean === '') continue;
      for (const part of clean.split(/[.!?\n]+/)) {
        const sentence = part.trim();
        if (sentence === '' || sentence.length < MIN_HIGHLIGHT_LENGTH) continue;
        const key = sentence.toLowerCase();
        if (seen.has(key)) continue;
        if (!MEMORY_HIGHLIGHT_PATTERNS.some((re) => re.test(sentence))) continue;
        seen.add(key);
        highlights.push(truncateMemoryText(sentence, MAX_HIGHLIGHT_LENGTH));
      }
    }
  }
  return highlights.slice(0, MEMORY_CONTEXT_CONFIG.maxHighlights);
}

function buildMemoryContext() {
  const all = state.memoryConversations;
  if (!Array.isArray(all) || all.length === 0) return '';
  const chosen = all
    .filter((c) => c && c.id !== state.currentConversationId)
    .sort((a, b) => timeValue(b.updated_at) - timeValue(a.updated_at))
    .slice(0, MEMORY_CONTEXT_CONFIG.maxConversations);
  const lines = [];
  const highlights = extractMemoryHighlights(chosen);
  if (highlights.length > 0) {
    lines.push('PROMEMORIA UTENTE:');
    for (const h of highlights) lines.push('• ' + h);
    lines.push('');
  }
  for (const c of chosen) {
    const title = sanitizeMemoryText(c.title) || 'Conversazione precedente';
    const label = c.updated_at ? formatDateTime(c.updated_at) : 'data sconosciuta';
    lines.push('Conversazione "' + title + '" (' + label + ')');
    const visible = (Array.isArray(c.messages) ? c.messages : []).filter((m) => m && m.hidden !== true)
      .slice(-MEMORY_CONTEXT_CONFIG.maxMessagesPerConversation);
    for (const m of visible) {
      const text = truncateMemoryText(sanitizeMemoryText(m.content), MEMORY_CONTEXT_CONFIG.maxCharsPerMessage);
      if (text !== '') lines.push('- ' + (m.role === 'assistant' ? 'Assistente' : 'Utente') + ': ' + text);
    }
    lines.push('');
  }
  return lines.join('\n').trim();
}

function updateMemoryContext() {
  state.memoryContext = buildMemoryContext();
}

// ---------------------------------------------------------------------------
// Calendar capture and panel
// ---------------------------------------------------------------------------

const MONTHS_IT = {
  gennaio: 0, febbraio: 1, marzo: 2, aprile: 3, maggio: 4, giugno: 5,
  luglio: 6, agosto: 7, settembre: 8, ottobre: 9, novembre: 10, dicembre: 11,
};

const WEEK_DAYS_IT = ['domenica', 'lunedì', 'martedì', 'mercoledì', 'giovedì', 'venerdì', 'sabato'];

const RELATIVE_KEYWORDS = [
  { word: 'oggi', days: 0 },
  { word: 'stasera', days: 0 },
  { word: 'stanotte', days: 0 },
  { word: 'stamattina', days: 0 },
  { word: 'dopodomani', days: 2 },
  { word: 'domani', days: 1 },
];

const CALENDAR_TRIGGER = /(ho|avr[oò]|devo|parteciper[oò]|partecipo|vado|ci sara|ci sarà|organizzo|ricordami|programma|prenotato|inizia|comincia|allenamento|gara|riunione)/i;
const DAY_MONTH_PATTERN = /(?:il\s+)?(\d{1,2})\s+(gennaio|febbraio|marzo|aprile|maggio|giugno|luglio|agosto|settembre|ottobre|novembre|dicembre)(?:\s+(\d{2,4}))?/i;
const NUMERIC_DATE_PATTERN = /(?:il\s+)?(\d{1,2})[\/.\-](\d{1,2})(?:[\/.\-](\d{2,4}))?/g;
const TIME_PATTERN = /(?:alle|ore|h)\s*(\d{1,2})(?:[:.](\d{2}))?/i;
// Numbers right after "alle", "ore" or "h" are the time the hints read ("alle 10.12"), never a date.
const TIME_MARKER_BEFORE = /(?:alle|ore|h)\s*$/i;
// Italian writes times and dates with a period ("15.30", "20.12"): a period between two digits
// does not end a sentence.
const SENTENCE_END = /(?:[!?\n]|(?<!\d)\.|\.(?!\d))+/;
const RELATIVE_WORD_PATTERNS = RELATIVE_KEYWORDS.map((k) => ({
  days: k.days,
  re: new RegExp(WB_START + k.word + WB_END, 'u'),
}));

function stripAccents(text) {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '');
}

function autoCaptureStatusText(count) {
  return count === 1 ? 'Aggiunto 1 evento al calendario' : 'Aggiunti ' + count + ' eventi al calendario';
}

async function autoCaptureCalendarEvents(text) {
  if (typeof text !== 'string' || text.length < 6) return;
  const candidates = detectCalendarEntries(text);
  if (candidates.length === 0) return;
  let stored = 0;
  for (const candidate of candidates) {
    if (isDuplicateCalendarEvent(candidate)) continue;
    try {
      await invoke('add_calendar_event', {
        event: {
          title: candidate.title,
          description: candidate.description,
          start: candidate.startIso,
          end: candidate.endIso,
          source_text: candidate.source,
        },
      });
      stored += 1;
    } catch (error) {
      console.warn('Impossibile aggiungere evento al calendario:', error);
      showCalendarStatus('Errore durante il salvataggio di un evento', true);
    }
  }
  if (stored > 0) {
    await loadCalendarEventsFromStore();
    showCalendarStatus(autoCaptureStatusText(stored));
  }
}

function detectCalendarEntries(text, reference = new Date()) {
  if (typeof text !== 'string' || text === '') return [];
  const candidates = [];
  for (const part of text.split(SENTENCE_END)) {
    const sentence = part.trim();
    if (sentence === '' || !CALENDAR_TRIGGER.test(sentence)) continue;
    const start = extractDateFromSentence(sentence, reference);
    if (!start) continue;
    const end = new Date(start.getTime() + 60 * 60 * 1000);
    candidates.push({
      title: deriveEventTitle(sentence),
      description: sentence,
      startIso: start.toISOString(),
      endIso: end.toISOString(),
      source: sentence,
    });
  }
  return candidates;
}

function extractDateFromSentence(sentence, reference = new Date()) {
  const lower = sentence.toLowerCase();
  const plain = stripAccents(lower);
  let date = null;

  for (const k of RELATIVE_WORD_PATTERNS) {
    if (k.re.test(plain)) {
      date = new Date(reference.getTime());
      date.setDate(date.getDate() + k.days);
      break;
    }
  }
  if (!date) {
    for (let day = 0; day < WEEK_DAYS_IT.length; day++) {
      const name = WEEK_DAYS_IT[day];
      if (lower.includes(name) || plain.includes(stripAccents(name))) {
        date = getNextWeekday(reference, day);
        break;
      }
    }
  }
  if (!date) {
    const m = DAY_MONTH_PATTERN.exec(sentence);
    if (m) {
      date = parseFullDate(Number(m[1]), MONTHS_IT[m[2].toLowerCase()], m[3] ? Number(m[3]) : null, reference);
    }
  }
  if (!date) {
    const m = findNumericDate(sentence);
    if (m) date = parseFullDate(Number(m[1]), Number(m[2]) - 1, m[3] ? Number(m[3]) : null, reference);
  }
  if (!date) return null;
  return applyTimeHints(date, sentence);
}

function findNumericDate(sentence) {
  for (const m of sentence.matchAll(NUMERIC_DATE_PATTERN)) {
    const digitsAt = m.index + m[0].indexOf(m[1]);
    if (!TIME_MARKER_BEFORE.test(sentence.slice(0, digitsAt))) return m;
  }
  return null;
}

function getNextWeekday(base, weekday) {
  const date = new Date(base.getTime());
  const diff = ((weekday - date.getDay()) + 7) % 7 || 7;
  date.setDate(date.getDate() + diff);
  return date;
}

function startOfDay(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

function parseFullDate(day, month, year, reference = new Date()) {
  const given = year !== null && year !== undefined;
  let y = given ? (year < 100 ? 2000 + year : year) : reference.getFullYear();
  const make = (yy) => {
    const d = new Date(2000, 0, 1, 9, 0, 0, 0);
    d.setFullYear(yy, month, day);
    return d;
  };
  let date = make(y);
  if (!given && startOfDay(date) < startOfDay(reference)) {
    y += 1;
    date = make(y);
  }
  if (date.getTime() < reference.getTime() - 24 * 60 * 60 * 1000) return null;
  return date;
}

function applyTimeHints(date, sentence) {
  const result = new Date(date.getTime());
  const m = TIME_PATTERN.exec(sentence);
  if (m) {
    const hour = Math.min(23, Number(m[1]));
    const minute = m[2] ? Math.min(59, Number(m[2])) : 0;
    result.setHours(hour, minute, 0, 0);
    return result;
  }
  let hour = 9;
  if (/mattin/i.test(sentence)) hour = 9;
  else if (/pomeriggio/i.test(sentence)) hour = 15;
  else if (/sera|stasera/i.test(sentence)) hour = 19;
  else if (/notte|stanotte/i.test(sentence)) hour = 22;
  result.setHours(hour, 0, 0, 0);
  return result;
}

function deriveEventTitle(sentence) {
  let title = String(sentence)
    .replace(/(?<![\p{L}\p{N}_])(?:io|noi)(?![\p{L}\p{N}_])\s*/u, '')
    .replace(/(?:devo|dovr[oò]|avr[oò]|ho|ci sarà|c'?è)\s+/i, '');
  title = title.trim().replace(/[.?!]+$/, '').trim();
  if (title === '') return 'Impegno personale';
  if (title.length <= 60) return title.charAt(0).toUpperCase() + title.slice(1);
  return cutText(title, 57).replace(/\s+$/, '') + '…';
}

function normalizeTitleForComparison(title) {
  return stripAccents(String(title === null || title === undefined ? '' : title)).toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ').trim();
}

function isDuplicateCalendarEvent(candidate) {
  const title = normalizeTitleForComparison(candidate.title);
  const start = Date.parse(candidate.startIso);
  const events = Array.isArray(state.calendarEvents) ? state.calendarEvents : [];
  return events.some((e) => e && normalizeTitleForComparison(e.title) === title &&
    Math.abs(Date.parse(e.start) - start) <= 90 * 60 * 1000);
}

async function loadCalendarEventsFromStore() {
  try {
    const events = await invoke('load_calendar_events');
    state.calendarEvents = Array.isArray(events) ? events : [];
  } catch (error) {
    console.warn('Impossibile caricare il calendario:', error);
    state.calendarEvents = [];
    showCalendarStatus('Errore durante il caricamento del calendario', true);
  }
  renderCalendarList();
}

function renderCalendarList() {
  const list = elements.calendarList;
  if (!list) return;
  const events = (Array.isArray(state.calendarEvents) ? state.calendarEvents.filter(Boolean) : [])
    .slice().sort((a, b) => timeValue(a.start) - timeValue(b.start));
  const none = events.length === 0;
  if (elements.clearCalendarBtn) elements.clearCalendarBtn.disabled = none;
  if (elements.exportCalendarBtn) elements.exportCalendarBtn.disabled = none;
  if (none) {
    list.innerHTML = '<div class="empty-calendar"><p>Nessun evento registrato</p>' +
      '<small>Quando segnali un impegno, verrà aggiunto automaticamente qui</small></div>';
    return;
  }
  list.innerHTML = events.map((e) => {
    const description = typeof e.description === 'string' ? e.description.trim() : '';
    const id = e.id === null || e.id === undefined ? '' : escapeHtml(e.id);
    return '<div class="calendar-event" data-id="' + id + '">' +
      '<div class="calendar-event-header"><div class="calendar-event-title">' + escapeHtml(e.title) + '</div>' +
      '<div class="calendar-event-date">' + escapeHtml(formatEventDateRange(e.start, e.end)) + '</div></div>' +
      (description ? '<div class="calendar-event-details">' + escapeHtml(description) + '</div>' : '') +
      '<div class="calendar-event-actions"><button class="calendar-event-delete" title="Elimina evento" data-id="' +
      id + '">Elimina</button></div></div>';
  }).join('');
  list.querySelectorAll('.calendar-event-delete').forEach((button) => {
    button.addEventListener('click', async (event) => {
      event.stopPropagation();
      const id = button.dataset.id;
      if (!id) return;
      const yes = await window.confirm('Eliminare questo evento?');
      if (yes === true) await deleteCalendarEventById(id);
    });
  });
}

function formatEventDateRange(startText, endText) {
  const start = new Date(startText);
  if (Number.isNaN(start.getTime())) return String(startText);
  let end = endText ? new Date(endText) : new Date(start.getTime() + 60 * 60 * 1000);
  if (Number.isNaN(end.getTime())) end = new Date(start.getTime() + 60 * 60 * 1000);
  const dateText = (d) => EVENT_DATE_FORMAT.format(d);
  const timeText = (d) => TIME_FORMAT.format(d);
  if (startOfDay(start) === startOfDay(end)) {
    return dateText(start) + ' · ' + timeText(start) + ' - ' + timeText(end);
  }
  return dateText(start) + ' → ' + dateText(end);
}

async function deleteCalendarEventById(id) {
  try {
    await invoke('delete_calendar_event', { id });
  } catch (error) {
    console.warn('Impossibile eliminare l\'evento:', error);
    showCalendarStatus('Errore durante l\'eliminazione', true);
    return;
  }
  await loadCalendarEventsFromStore();
  showCalendarStatus('Evento eliminato');
}

async function clearAllCalendarEvents() {
  const yes = await window.confirm('Sei sicuro di voler eliminare tutti gli eventi del calendario?');
  if (yes !== true) return;
  try {
    await invoke('clear_calendar_events');
  } catch (error) {
    console.warn('Impossibile svuotare il calendario:', error);
    showCalendarStatus('Errore durante lo svuotamento', true);
    return;
  }
  state.calendarEvents = [];
  renderCalendarList();
  showCalendarStatus('Calendario svuotato');
}

async function exportCalendarAsIcs() {
  try {
    const path = await invoke('export_calendar_to_ics');
    showCalendarStatus('Calendario esportato in ' + path);
  } catch (error) {
    console.warn('Impossibile esportare il calendario:', error);
    showCalendarStatus('Errore durante l\'esportazione', true);
  }
}

function showCalendarStatus(message, isError = false) {
  const line = elements.calendarStatus;
  if (!line) return;
  line.textContent = String(message);
  line.classList.remove('hidden');
  line.classList.toggle('error', isError === true);
  if (state.calendarStatusTimeout !== null) clearTimeout(state.calendarStatusTimeout);
  state.calendarStatusTimeout = setTimeout(() => {
    line.classList.add('hidden');
    state.calendarStatusTimeout = null;
  }, 4000);
}

document.addEventListener('DOMContentLoaded', () => { init(); });
