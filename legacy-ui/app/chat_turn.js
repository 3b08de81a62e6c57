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
  return await commands.getToolsDescription();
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

function userEntry(content, typed, files) {
  const entry = { role: 'user', content, hidden: false };
  if ((files && files.length > 0) || typed.startsWith('File allegati:\n\n')) typedLengths.set(entry, typed.length);
  return entry;
}

function buildDisplayText(typed, files) {
  if (!files || files.length === 0) return typed;
  return files.map((f) => '📎 ' + f.name).join('\n') + '\n\n' + typed;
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

    await wait(Turn.store({ force: true }));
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
