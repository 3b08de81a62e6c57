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
    const id = await commands.sqlConnect({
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
    const prompt = await commands.loadCustomSystemPrompt();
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
    await commands.saveCustomSystemPrompt({ enabled, content, updated_at: new Date().toISOString() });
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
    const path = await commands.getDataDirectory();
    showPath(elements.dataDirPath, String(path));
    show(elements.dataDirInfo);
  } catch (error) {
    console.warn('Impossibile ottenere la directory dati:', error);
  }
  show(elements.settingsModal);
}

// A path as text, with a place to break after each "/": a long one wraps between its
// folders, not inside a name. Copied, it is the path as it is.
function showPath(el, path) {
  el.textContent = '';
  for (const part of path.split(/(?<=\/)/)) {
    if (el.firstChild) el.appendChild(document.createElement('wbr'));
    el.appendChild(document.createTextNode(part));
  }
}

function hideSettingsModal() {
  hide(elements.settingsModal);
  hide(elements.settingsStatus);
}

// ---------------------------------------------------------------------------
// Dialogs and the keyboard
// ---------------------------------------------------------------------------

// Each dialog with the button whose action Escape takes: its own cancel. Bottom to top: a
// confirmation stands above the others (the styles put it there too).
const DIALOG_CANCELS = [
  ['sqlModal', 'closeSqlBtn'],
  ['settingsModal', 'closeSettingsBtn'],
  ['confirmModal', 'confirmCancel'],
];

// The element that had the focus before each open dialog opened.
const dialogReturnFocus = new Map();
let topDialog = null;

function openDialogs() {
  return DIALOG_CANCELS.map(([modal]) => elements[modal]).filter((el) => el && !el.classList.contains('hidden'));
}

// The last open one in that order is on top.
function topOpenDialog() {
  const open = openDialogs();
  return open.length > 0 ? open[open.length - 1] : null;
}

function dialogBox(modal) {
  return modal.querySelector('.modal-content') || modal;
}

// What Tab stops at inside a dialog, in page order: enabled, shown, and of a radio group
// only the chosen button.
function dialogTabStops(modal) {
  return Array.from(dialogBox(modal).querySelectorAll('button, input, select, textarea, a[href], [tabindex]'))
    .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 &&
      !(el.type === 'radio' && !el.checked));
}

// The first text field, where the user goes on typing; a dialog without one (the
// confirmation) takes the focus on its box, so that no key typed meanwhile presses a button.
function focusIntoDialog(modal) {
  const field = dialogTabStops(modal).find((el) => el.tagName === 'TEXTAREA' ||
    (el.tagName === 'INPUT' && (el.type === 'text' || el.type === 'password')));
  (field || dialogBox(modal)).focus();
}

function dialogsChanged() {
  const open = openDialogs();
  let back = null;
  for (const [modal, el] of dialogReturnFocus) {
    if (!open.includes(modal)) {
      dialogReturnFocus.delete(modal);
      back = el;
    }
  }
  for (const modal of open) {
    if (!dialogReturnFocus.has(modal)) dialogReturnFocus.set(modal, document.activeElement);
  }
  const top = open.length > 0 ? open[open.length - 1] : null;
  if (top === topDialog) return;
  topDialog = top;
  if (top === null) {
    if (back && back.isConnected) back.focus();
  } else if (back && top.contains(back)) {
    back.focus();
  } else {
    focusIntoDialog(top);
  }
}

function handleDialogKeydown(e) {
  const modal = topOpenDialog();
  if (!modal || e.isComposing) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    const [, cancel] = DIALOG_CANCELS.find(([name]) => elements[name] === modal);
    if (elements[cancel]) elements[cancel].click();
  } else if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) {
    // Moved here rather than by the engine, whose idea of what Tab reaches may differ; shown
    // as the engine shows a focus the keyboard moved (it draws no ring where a script moves
    // it after a click).
    e.preventDefault();
    const stops = dialogTabStops(modal);
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement);
    const step = e.shiftKey ? -1 : 1;
    const from = at >= 0 ? at : (e.shiftKey ? 0 : -1);
    stops[(from + step + stops.length) % stops.length].focus({ focusVisible: true });
  }
}

// Whoever opens or closes a dialog, the focus follows.
function initDialogFocus() {
  for (const [name] of DIALOG_CANCELS) {
    const modal = elements[name];
    if (!modal) continue;
    dialogBox(modal).tabIndex = -1;
    new MutationObserver(dialogsChanged).observe(modal, { attributes: true, attributeFilter: ['class'] });
  }
  document.addEventListener('keydown', handleDialogKeydown);
}

