// ---------------------------------------------------------------------------
// Agent loop and confirmation
// ---------------------------------------------------------------------------

// However a turn ends (an answer without calls, the limit, a cancelled confirmation, a
// failed tool or model request), the conversation is stored as it stands. A turn waiting on
// a confirmation has not ended, and one whose conversation was replaced stores nothing.
async function storeEndedTurn(replaced) {
  if (replaced() || confirmationPending) return;
  await saveCurrentConversation();
}

// Whether a link tool's address was opened without asking, for the answer whose calls run.
let answerOpenedLink = false;

function notRunCallsText(count) {
  return '⚠️ ' + count + (count === 1 ? ' chiamata di tool non eseguita' : ' chiamate di tool non eseguite') +
    ': il limite è di ' + state.maxIterations + ' tool per messaggio.';
}

// An answer runs at most the calls its turn has left before the limit; the user is told how
// many of the rest were not run.
function queueAnswerCalls(calls) {
  const left = Math.max(0, state.maxIterations - state.currentIteration);
  state.pendingToolCalls = calls.slice(0, left);
  answerOpenedLink = false;
  if (calls.length > left) addMessage('system', notRunCallsText(calls.length - left), getTimestamp());
}

async function processNextToolCall() {
  if (state.pendingToolCalls.length === 0) return;
  const replaced = turnGuard();
  const call = state.pendingToolCalls[0];
  const dangerous = await invoke('check_tool_dangerous', { toolName: call.tool_name });
  if (replaced()) return;
  if (dangerous === true) {
    const target = await writeTargetOf(call);
    if (replaced()) return;
    showConfirmModal(call, target);
    return;
  }
  await executeToolCall(call);
}

// Where a file_write call would write, as the back end sees it (its working directory,
// links followed): { path, replaces }, { error } when that cannot be told, null for any
// other call.
async function writeTargetOf(call) {
  const params = call.parameters;
  if (call.tool_name !== 'file_write' || !params || typeof params.path !== 'string') return null;
  try {
    const target = await invoke('file_write_target', { path: params.path });
    return target && typeof target.path === 'string' ? target : { error: 'risposta non valida' };
  } catch (error) {
    return { error: errorText(error) };
  }
}

function toolResultText(result) {
  if (result.output) return result.output;
  if (result.error !== null && result.error !== undefined) return String(result.error);
  return '';
}

// Only the link tools hand the page an address to open; a "URL: " line from any other tool
// is text it read (a file, a web page) and stays text. browser_open opens the address the
// model chose, so only once the user allowed that very call. Of one answer's unasked links
// only the first opens: the others stay text in their bubbles.
function opensReturnedAddress(toolCall, consented) {
  const name = toolCall.tool_name;
  if (name === 'browser_open') return consented === true;
  if (name !== 'map_open' && name !== 'youtube_search') return false;
  if (answerOpenedLink) return false;
  answerOpenedLink = true;
  return true;
}

async function executeToolCall(toolCall, consented = false) {
  const replaced = turnGuard();
  const index = state.pendingToolCalls.indexOf(toolCall);
  if (index >= 0) state.pendingToolCalls.splice(index, 1);
  let result;
  try {
    result = await invoke('execute_tool', { toolCall });
  } catch (error) {
    if (!replaced()) showError('Errore esecuzione tool: ' + errorText(error));
    return;
  }
  if (replaced()) return;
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
    if (replaced()) return;
  }
  state.currentIteration += 1;
  updateIterationCounter();
  if (state.pendingToolCalls.length > 0) {
    try {
      await processNextToolCall();
    } catch (error) {
      if (!replaced()) showError('Errore esecuzione tool: ' + errorText(error));
    }
  } else if (state.currentIteration < state.maxIterations) {
    await continueAgentLoop();
  } else {
    showError('Raggiunto limite massimo di iterazioni agentiche');
  }
}

// The next step of a tool chain: the model reads the results and may call more tools.
async function continueAgentLoop() {
  await askModel(turnGuard(), () => true, () => {});
}

// What a click on the dialog's backdrop does while a confirmation waits.
let dismissConfirmModal = () => {};

function showConfirmModal(toolCall, target = null) {
  const replaced = turnGuard();
  elements.confirmDetails.innerHTML = confirmDetailsHtml(toolCall, target);
  confirmationPending = true;
  show(elements.confirmModal);
  updateSendButton();
  elements.confirmAllow.onclick = async () => {
    hide(elements.confirmModal);
    if (replaced()) return;
    confirmationPending = false;
    toolChainActive = true;
    updateSendButton();
    try {
      await invoke('set_allow_dangerous', { allow: true });
      if (!replaced()) await executeToolCall(toolCall, true);
    } catch (error) {
      if (!replaced()) showError('Errore esecuzione tool: ' + errorText(error));
    }
    try {
      await storeEndedTurn(replaced);
    } finally {
      try {
        await invoke('set_allow_dangerous', { allow: false });
      } catch (error) {
        console.warn('set_allow_dangerous failed:', error);
      }
      if (!replaced()) {
        toolChainActive = false;
        updateSendButton();
      }
    }
  };
  // Nothing of the queue runs; the turn ends there, its answer and earlier results stored.
  const drop = async (notice) => {
    hide(elements.confirmModal);
    if (replaced()) return;
    state.pendingToolCalls = [];
    confirmationPending = false;
    if (notice) addMessage('system', '❌ Operazione annullata dall\'utente', getTimestamp());
    toolChainActive = true;
    updateSendButton();
    try {
      await storeEndedTurn(replaced);
    } finally {
      if (!replaced()) {
        toolChainActive = false;
        updateSendButton();
      }
    }
  };
  elements.confirmCancel.onclick = () => drop(true);
  dismissConfirmModal = () => drop(false);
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

