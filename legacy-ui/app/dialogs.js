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

