// ---------------------------------------------------------------------------
// Agent loop and confirmation
// ---------------------------------------------------------------------------

function notRunCallsText(count) {
  return '⚠️ ' + count + (count === 1 ? ' chiamata di tool non eseguita' : ' chiamate di tool non eseguite') +
    ': il limite è di ' + state.maxIterations + ' tool per messaggio.';
}

// An answer runs at most the calls its turn has left before the limit; the user is told how
// many of the rest were not run.
function queueAnswerCalls(calls) {
  const left = Math.max(0, state.maxIterations - state.currentIteration);
  state.pendingToolCalls = calls.slice(0, left);
  Turn.answerOpenedLink = false;
  if (calls.length > left) addMessage('system', notRunCallsText(calls.length - left), getTimestamp());
}

async function processNextToolCall() {
  if (state.pendingToolCalls.length === 0) return;
  await Turn.step(async (wait) => {
    const call = state.pendingToolCalls[0];
    // Once the conversation was left, the queue is not run there: it keeps a note of that.
    const notRun = (_, left) => Turn.keep(left, awayChainNotes(left, 0));
    const dangerous = await wait(commands.checkToolDangerous(call.tool_name), notRun);
    if (dangerous === true) {
      showConfirmModal(call, await wait(writeTargetOf(call), notRun));
      return;
    }
    await wait(executeToolCall(call));
  });
}

// Where a file_write call would write, as the back end sees it (its working directory,
// links followed): { path, replaces }, { error } when that cannot be told, null for any
// other call.
async function writeTargetOf(call) {
  const params = call.parameters;
  if (call.tool_name !== 'file_write' || !params || typeof params.path !== 'string') return null;
  try {
    const target = await commands.fileWriteTarget(params.path);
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
  if (Turn.answerOpenedLink) return false;
  Turn.answerOpenedLink = true;
  return true;
}

// A refusal or failure of the opening is only noted: the loop goes on.
async function openReturnedAddress(address) {
  try {
    await openExternalUrl(address);
  } catch (error) {
    console.warn('Failed to open URL:', error);
  }
}

async function executeToolCall(toolCall, consented = false) {
  await Turn.step(async (wait) => {
    const index = state.pendingToolCalls.indexOf(toolCall);
    if (index >= 0) state.pendingToolCalls.splice(index, 1);
    const run = await wait.settled(commands.executeTool(toolCall), ranAway);
    if ('error' in run) {
      showError('Errore esecuzione tool: ' + errorText(run.error));
      return;
    }
    const result = run.value;
    const text = toolResultText(result);
    addMessage('system', '🔧 ' + result.tool_name + ': ' + (result.success === true ? '✅' : '❌') + '\n' + text, getTimestamp());
    state.conversation.push(toolResultEntry(result));
    // A tool that ran is in the store at once, with the answer that called it, whatever
    // comes next (the window closed while the model reads the result).
    const stopped = (_, left) => Turn.keep(left, awayChainNotes(left, 1));
    await wait(Turn.store(), stopped);
    if (result.success === true && typeof result.output === 'string' && result.output.startsWith('URL: ') &&
        opensReturnedAddress(toolCall, consented)) {
      await wait(openReturnedAddress(result.output.slice(5)), stopped);
    }
    state.currentIteration += 1;
    updateIterationCounter();
    if (state.pendingToolCalls.length > 0) {
      const next = await wait.settled(processNextToolCall());
      if ('error' in next) showError('Errore esecuzione tool: ' + errorText(next.error));
    } else if (state.currentIteration < state.maxIterations) {
      await wait(continueAgentLoop());
    } else {
      showError('Raggiunto limite massimo di iterazioni agentiche');
    }
  });
}

function toolResultEntry(result) {
  return { role: 'user', content: '**Risultato Tool:** ' + result.tool_name + '\n' + toolResultText(result), hidden: true };
}

// A tool's result, or the failure of its request, for a conversation that was left while it
// ran: stored there, with what of the chain did not go on.
function ranAway(outcome, left) {
  if ('error' in outcome) {
    return Turn.keep(left, [noteEntry('⚠️ Errore esecuzione tool: ' + errorText(outcome.error))]);
  }
  return Turn.keep(left, [toolResultEntry(outcome.value), ...awayChainNotes(left, 1)]);
}

// The next step of a tool chain: the model reads the results and may call more tools.
async function continueAgentLoop() {
  await askModel(() => true, () => {});
}

function showConfirmModal(toolCall, target = null) {
  elements.confirmDetails.innerHTML = confirmDetailsHtml(toolCall, target);
  Turn.awaitAnswer();
  show(elements.confirmModal);
  elements.confirmAllow.onclick = () => allowConfirmation(toolCall);
  elements.confirmCancel.onclick = () => cancelConfirmation(true);
}

// The call runs with the back end's one-shot permission, and so does all that follows it
// (further calls, model turns, further dialogs); once that has returned the permission is
// taken back, however it ended, even when the conversation was left meanwhile.
function allowConfirmation(toolCall) {
  return Turn.answer(async (wait) => {
    await wait(commands.setAllowDangerous(true));
    await wait(executeToolCall(toolCall, true));
  }, {
    onFailure: (error) => showError('Errore esecuzione tool: ' + errorText(error)),
    after: async () => {
      try {
        await commands.setAllowDangerous(false);
      } catch (error) {
        console.warn('set_allow_dangerous failed:', error);
      }
    },
  });
}

// The one way a confirmation ends without its call in view: "✕ Annulla" (with the notice)
// or a click beside the dialog. Nothing of the queue runs; the turn ends there, its answer
// and earlier results stored. Leaving the conversation closes the dialog too (Turn.leave).
function cancelConfirmation(notice) {
  return Turn.answer(() => {
    state.pendingToolCalls = [];
    if (notice) addMessage('system', '❌ Operazione annullata dall\'utente', getTimestamp());
  });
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
// Asking the model: the first answer of a turn and each step of a tool chain
// ---------------------------------------------------------------------------

// How much of each user entry sent from this page the user typed, where its content alone
// does not tell: with attached files, or typed text that begins as their list does. The host
// cannot tell typed words from a file's text by content; the chat's search takes only them.
const typedLengths = new WeakMap();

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
    const request = commands.chat(chatRequest());
    const done = () => { home.asking -= 1; };
    request.then(done, done);
    const answer = await wait(request, (outcome) => answeredAway(home, outcome, readsCalls));
    removeLoadingIndicator();
    const content = answer && typeof answer.content === 'string' ? answer.content : '';
    state.conversation.push({ role: 'assistant', content, hidden: false });
    addMessage('assistant', content, answer ? answer.timestamp : null);
    if (readsCalls()) {
      const calls = await wait(commands.parseToolCalls(content), ({ value }, left) => (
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
      calls = await commands.parseToolCalls(content);
    } catch (failure) {
      console.warn('parse_tool_calls failed:', failure);
    }
    if (Array.isArray(calls) && calls.length > 0) entries.push(noteEntry(notRunAwayText(calls.length)));
  }
  await Turn.keep(home, entries);
}
