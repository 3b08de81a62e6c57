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
      discovery = await commands.scanServices();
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
      const urls = await commands.scanNetwork();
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
    await commands.setBackendConfig(config);
  } catch (_) {
    console.warn('set_backend_config not available, using legacy connect');
  }
  try {
    await commands.connectToServer(url);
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
    const models = await commands.listModels();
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

// An empty conversation in view; the one left keeps its turn and what arrives for it.
async function newChat() {
  await saveCurrentConversation({ changed: true });
  resetLiveConversation({ digest: true });
  renderHistoryList();
}

async function disconnect() {
  await saveCurrentConversation({ changed: true });
  resetLiveConversation({ digest: true });
  state.models = [];
  state.selectedModel = null;
  state.greetingShown = false;
  showScreen('setup-screen');
  renderHistoryList();
}

