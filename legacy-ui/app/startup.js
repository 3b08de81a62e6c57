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
  await loadMemory({ listing: true });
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
  on(elements.messageInput, 'keydown', (event) => handleMessageKeydown(event, sendMessage));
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
    if (e.target === elements.confirmModal) cancelConfirmation(false);
  });
  on(elements.settingsModal, 'click', (e) => { if (e.target === elements.settingsModal) hideSettingsModal(); });
  initDialogFocus();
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
    const version = await commands.getAppVersion();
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
    profile = await commands.getUserProfile();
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
    const result = await commands.checkForUpdates();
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
      await commands.downloadAndInstallUpdate(url, latest);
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

