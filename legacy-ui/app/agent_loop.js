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

// The file a write would replace or create, after the call's own parameters (which show the
// path as the model wrote it).
function writeTargetHtml(target) {
  if (!target) return '';
  let line = '<br><strong>Percorso completo:</strong> ';
  if (typeof target.path !== 'string') return line + escapeHtml('non disponibile (' + confirmText(target.error, false) + ')');
  line += escapeHtml(confirmText(target.path, false));
  return target.replaces === true ? line + ' (sostituisce un file esistente)' : line;
}

function confirmDetailsHtml(toolCall, target) {
  let html = '<strong>Tool:</strong> ' + escapeHtml(confirmText(toolCall.tool_name, false)) + '<br><strong>Parametri:</strong>';
  const params = toolCall.parameters && typeof toolCall.parameters === 'object' ? toolCall.parameters : {};
  const lines = Object.keys(params).map((key) =>
    escapeHtml(confirmText(key, false)) + ': ' + escapeHtml(confirmParameter(toolCall.tool_name, key, params[key])));
  if (lines.length > 0) html += '<br>' + lines.join('<br>');
  return html + writeTargetHtml(target);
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

