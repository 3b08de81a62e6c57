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

// How much of each user entry sent from this page the user typed, where its content alone
// does not tell: with attached files, or typed text that begins as their list does. The host
// cannot tell typed words from a file's text by content; the chat's search takes only them.
const typedLengths = new WeakMap();

function userEntry(content, typed, files) {
  const entry = { role: 'user', content, hidden: false };
  if ((files && files.length > 0) || typed.startsWith('File allegati:\n\n')) typedLengths.set(entry, typed.length);
  return entry;
}

// The chat request; `typedLength` (UTF-16 code units at the end of the last visible user
// entry) when that entry's typed words need telling.
function chatRequest() {
  // The page's own notes (role "system") are kept in the conversation, never sent.
  const request = { model: state.selectedModel, messages: modelEntries(state.conversation) };
  for (let i = state.conversation.length - 1; i >= 0; i--) {
    const entry = state.conversation[i];
    if (entry.role !== 'user' || entry.hidden === true) continue;
    if (typedLengths.has(entry)) request.typedLength = typedLengths.get(entry);
    break;
  }
  return request;
}

function buildDisplayText(typed, files) {
  if (!files || files.length === 0) return typed;
  return files.map((f) => '📎 ' + f.name).join('\n') + '\n\n' + typed;
}

function updateSendButton() {
  if (!elements.sendBtn) return;
  const empty = !elements.messageInput || elements.messageInput.value.trim() === '';
  elements.sendBtn.disabled = (empty && state.attachedFiles.length === 0) || Turn.busy();
}

async function sendMessage() {
  const typed = (elements.messageInput.value || '').trim();
  if (typed === '' && state.attachedFiles.length === 0) return;
  if (Turn.busy()) return;

  await Turn.begin(async (wait) => {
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
        const asked = await wait.settled(getToolsDescription());
        if ('error' in asked) {
          // Without the tool list the turn cannot start as intended: nothing of it stays.
          bubble.remove();
          if (placeholder && !placeholder.isConnected) elements.messages.prepend(placeholder);
          showError('Errore: ' + errorText(asked.error));
          return;
        }
        tools = asked.value;
      }
      const preamble = buildPreambleText(state.customSystemPrompt, tools, state.memoryContext, state.memoryContextInjected);
      state.memoryContextInjected = true;
      state.conversation.push({ role: 'user', content: preamble, hidden: true });
      state.conversation.push({ role: 'assistant', content: ACKNOWLEDGEMENT, hidden: true });
      state.systemPromptAdded = true;
    }

    Turn.startIndex = state.conversation.length;
    state.conversation.push(userEntry(content, typed, files));
    if (state.agentMode) {
      const query = detectNewsQuery(typed);
      if (query !== null) state.conversation.push({ role: 'user', content: newsReminderText(query), hidden: true });
    }

    await wait(saveCurrentConversation({ force: true }));
    await wait(autoCaptureCalendarEvents(typed));

    if (typed !== '') {
      state.messageHistory.push(typed);
      state.messageHistoryIndex = -1;
    }
    elements.messageInput.value = '';
    state.attachedFiles = [];
    updateAttachedFiles();
    updateSendButton();

    await wait(processChat());
  });
}

// Asks the model with the conversation as it stands, shows and keeps its answer, then runs
// the tool calls it makes when `readsCalls()` says so once the answer is in. A failure is
// shown, then `onFailure` runs. Whoever started the turn stores it once it has ended
// (Turn.storeEnded). An answer, or a failure, that arrives once the conversation was left is
// stored into that conversation, its calls not run but noted there.
function askModel(readsCalls, onFailure) {
  return Turn.step(async (wait) => {
    const home = Turn.home;
    addLoadingIndicator();
    home.asking += 1;
    const request = invoke('chat', chatRequest());
    const done = () => { home.asking -= 1; };
    request.then(done, done);
    const answer = await wait(request, (outcome) => answeredAway(home, outcome, readsCalls));
    removeLoadingIndicator();
    const content = answer && typeof answer.content === 'string' ? answer.content : '';
    state.conversation.push({ role: 'assistant', content, hidden: false });
    addMessage('assistant', content, answer ? answer.timestamp : null);
    if (readsCalls()) {
      const calls = await wait(invoke('parse_tool_calls', { response: content }), ({ value }, left) => (
        Array.isArray(value) && value.length > 0 ? Turn.keep(left, [noteEntry(notRunAwayText(value.length))]) : undefined));
      if (Array.isArray(calls) && calls.length > 0) {
        queueAnswerCalls(calls);
        await wait(processNextToolCall());
      }
    }
  }, (error) => {
    removeLoadingIndicator();
    showError('Errore: ' + errorText(error));
    onFailure();
  });
}

// The model's answer, or its failure, for a conversation that was left meanwhile.
async function answeredAway(home, outcome, readsCalls) {
  if ('error' in outcome) {
    await Turn.keep(home, [noteEntry('⚠️ Nessuna risposta dal modello: ' + errorText(outcome.error))]);
    return;
  }
  const value = outcome.value;
  const content = value && typeof value.content === 'string' ? value.content : '';
  const entries = [{ role: 'assistant', content, hidden: false }];
  if (readsCalls()) {
    let calls = [];
    try {
      calls = await invoke('parse_tool_calls', { response: content });
    } catch (failure) {
      console.warn('parse_tool_calls failed:', failure);
    }
    if (Array.isArray(calls) && calls.length > 0) entries.push(noteEntry(notRunAwayText(calls.length)));
  }
  await Turn.keep(home, entries);
}

async function processChat() {
  const start = Turn.startIndex;
  await Turn.step(async (wait) => {
    // A failed first request takes the turn out again; the store keeps what the send stored.
    let takenOut = false;
    await wait(askModel(() => state.agentMode, () => {
      if (start >= 0) state.conversation.splice(start);
      takenOut = true;
    }));
    if (!takenOut) await wait(Turn.storeEnded());
  });
}
