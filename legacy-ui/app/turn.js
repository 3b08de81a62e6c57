// ---------------------------------------------------------------------------
// The turn: what a chat turn keeps between its awaits
// ---------------------------------------------------------------------------

// What a step's `wait` throws once the step's conversation is no longer in view: the step
// ends there, and so does every step that waits on it.
const TURN_LEFT = Object.freeze({ turnLeft: true });

// A conversation as its turns know it: its entries (the very list `state.conversation` is
// while it is in view), the id it is stored under (`state.currentConversationId` while in
// view), the entries the store last got, and the turn work still running for it.
function makeHome(entries, id, stored) {
  return {
    entries, id, stored, model: null,
    adding: null, // the add of its first save, while it runs
    running: 0, // chains of its turns not yet returned
    asking: 0, // its model requests in flight
    saved: null, // the turn's state when it was left
    settling: Promise.resolve(), // what is stored for it after it was left
    dropped: false, // deleted or cleared: nothing more is stored for it
  };
}

// A page note kept in a conversation: shown and stored, never sent to the model.
function noteEntry(content) {
  return { role: 'system', content, hidden: false };
}

function notRunAwayText(count) {
  return '⚠️ ' + count + (count === 1 ? ' chiamata di tool non eseguita' : ' chiamate di tool non eseguite') +
    ': la conversazione non era aperta. Chiedi di nuovo per ' + (count === 1 ? 'eseguirla.' : 'eseguirle.');
}

const NOT_ASKED_AWAY_TEXT = '⚠️ Il risultato del tool non è stato inviato al modello: la conversazione non era aperta. ' +
  'Scrivi di nuovo per continuare.';

// A turn begins with a send (`begin`) and goes on in steps (`step`), each of which awaits
// through its `wait`; leaving the conversation (`leave`) stops them all at their next await,
// so no step of a turn ever shows, sends or stores anything in the conversation that took
// its place. What arrives for the conversation that was left is stored into it (the `away`
// of a wait), and nothing it asks for runs there. Opening that conversation again while its
// turn still waits takes the turn up where it is (`rejoin`). A turn that waits on a
// confirmation (`awaitAnswer`) goes on with the answer (`answer`), in the conversation the
// dialog was shown in.
const Turn = {
  // The conversation in view.
  home: makeHome(state.conversation, null, []),
  // Conversations left while work of theirs was running or being stored.
  left: new Set(),
  // Index of the current turn's user entry, for the rollback after a failed model request.
  startIndex: -1,
  // The step runner of the confirmation waiting for the user, or null.
  confirmation: null,
  // The work that follows a confirmation's answer is running: a send in between would
  // interleave a second turn with the first one's queue.
  chainRunning: false,
  // Whether a link tool's address was opened without asking, for the answer whose calls run.
  answerOpenedLink: false,
  // How a conversation is stored (`options` as saveCurrentConversation takes them): the history
  // hands it over, the turns call it.
  store: null,

  busy() {
    return state.isProcessing || Turn.confirmation !== null || Turn.chainRunning;
  },

  // Notes the conversation in view; the answer is true while another one is in view.
  guard() {
    const home = Turn.home;
    return () => home !== Turn.home;
  },

  // A step runner bound to the conversation in view now, for a step that starts later:
  // run(body, onFailure) runs `body(wait)` unless that conversation is out of view by then.
  // `wait(promise, away)` settles as the promise does while the conversation stays in view,
  // and `wait.settled(promise, away)` resolves with { value } or { error }; once it is out of
  // view both throw TURN_LEFT instead and the step ends quietly, after handing the outcome,
  // { value } or { error }, to `away(outcome, home)` for the conversation that was left. A
  // failure of the step, when it is not that, goes to `onFailure`, or to whoever awaits the
  // step when there is none. `run.replaced()` is the runner's guard, `run.home` its
  // conversation.
  later() {
    const home = Turn.home;
    const replaced = () => home !== Turn.home;
    const gone = (away, outcome) => {
      if (away !== null) Turn.settle(home, () => away(outcome, home));
      return TURN_LEFT;
    };
    const wait = (promise, away = null) => Promise.resolve(promise).then((value) => {
      if (replaced()) throw gone(away, { value });
      return value;
    }, (error) => {
      if (replaced()) throw gone(error === TURN_LEFT ? null : away, { error });
      throw error;
    });
    wait.settled = (promise, away = null) => {
      const outcome = Promise.resolve(promise).then((value) => ({ value }), (error) => ({ error }));
      return wait(outcome, away === null ? null : (o, h) => away(o.value, h));
    };
    const run = async (body, onFailure = null) => {
      if (replaced()) return undefined;
      try {
        return await body(wait);
      } catch (error) {
        if (error === TURN_LEFT || replaced()) return undefined;
        if (onFailure === null) throw error;
        onFailure(error);
        return undefined;
      }
    };
    run.replaced = replaced;
    run.home = home;
    return run;
  },

  // One step of the turn, in the conversation in view.
  step(body, onFailure = null) {
    return Turn.later()(body, onFailure);
  },

  // A send's turn: busy from here until its steps have returned. The flag of a turn that was
  // left was cleared when it was left; it may be a newer turn's by then.
  async begin(body) {
    const home = Turn.home;
    const replaced = Turn.guard();
    home.running += 1;
    state.isProcessing = true;
    updateSendButton();
    try {
      await Turn.step(body);
    } finally {
      home.running -= 1;
      Turn.forget(home);
      if (!replaced()) {
        state.isProcessing = false;
        updateSendButton();
      }
    }
  },

  // The id the conversation is stored under, null while it is not.
  idOf(home) {
    return home === Turn.home ? state.currentConversationId : home.id;
  },

  // Whether the conversation holds an entry its stored copy does not (a rolled back turn
  // holds less, nothing new).
  unstored(home) {
    const { entries, stored } = home;
    for (let i = 0; i < entries.length; i++) if (entries[i] !== stored[i]) return true;
    return false;
  },

  // The add of a conversation's first save: its id once it answers, in view or not.
  async add(home, request) {
    home.adding = request;
    try {
      const id = await request;
      home.id = id;
      if (home === Turn.home) state.currentConversationId = id;
    } finally {
      if (home.adding === request) home.adding = null;
    }
  },

  // The store got these entries of the conversation.
  stored(home, entries) {
    home.stored = entries;
  },

  // Work for a conversation out of view (storing what arrived for it), one piece after the
  // other; none once it was deleted.
  settle(home, work) {
    Turn.left.add(home);
    home.settling = home.settling.then(() => (home.dropped ? undefined : work())).catch((error) => {
      console.warn('Impossibile salvare la conversazione:', error);
    }).then(() => Turn.forget(home));
    return home.settling;
  },

  // Adds entries to a conversation out of view and stores it.
  keep(home, entries) {
    for (const entry of entries) home.entries.push(entry);
    return Turn.store({ home });
  },

  // Resolves once what was left to store for conversation `id` is stored.
  async settled(id) {
    for (const home of Array.from(Turn.left)) {
      if (home.id === id) await home.settling;
    }
  },

  forget(home) {
    if (home === Turn.home || home.running > 0) return;
    home.settling.then(() => {
      if (home.running === 0 && home !== Turn.home) Turn.left.delete(home);
    });
  },

  // Leaving the conversation in view: an empty one takes its place, with nothing of the turn.
  // Its turn goes on where it waits, and what arrives is stored into it; a confirmation
  // waiting closes, its calls not run, and the conversation keeps a note of that. Anything it
  // holds that the store does not is stored. Returns the conversation left.
  leave() {
    const home = Turn.home;
    const waiting = Turn.confirmation !== null;
    const queued = state.pendingToolCalls;
    home.id = state.currentConversationId;
    home.model = state.selectedModel || null;
    home.saved = {
      isProcessing: state.isProcessing, chainRunning: Turn.chainRunning, currentIteration: state.currentIteration,
      pendingToolCalls: queued, startIndex: Turn.startIndex, answerOpenedLink: Turn.answerOpenedLink,
    };
    if (waiting) {
      Turn.confirmation = null;
      hide(elements.confirmModal);
    }
    Turn.enter(makeHome([], null, []));
    Turn.left.add(home);
    if (!home.dropped) {
      Turn.settle(home, () => {
        if (waiting && queued.length > 0) return Turn.keep(home, [noteEntry(notRunAwayText(queued.length))]);
        return Turn.store({ home, changed: true });
      });
    }
    Turn.forget(home);
    return home;
  },

  // Puts a conversation in view, its turn's state as it was left (idle for a new one).
  enter(home) {
    const saved = home.saved;
    home.saved = null;
    Turn.home = home;
    state.conversation = home.entries;
    state.currentConversationId = home.id;
    state.isProcessing = saved !== null && saved.isProcessing;
    Turn.chainRunning = saved !== null && saved.chainRunning;
    Turn.startIndex = saved !== null ? saved.startIndex : -1;
    Turn.answerOpenedLink = saved !== null && saved.answerOpenedLink;
    state.currentIteration = saved !== null ? saved.currentIteration : 0;
    state.pendingToolCalls = saved !== null ? saved.pendingToolCalls : [];
    updateSendButton();
  },

  // Opens a stored conversation whose turn still waits for the model or a tool: the turn
  // goes on in view. False when it has none.
  rejoin(id) {
    for (const home of Turn.left) {
      if (home.id !== id || home.running === 0 || home.dropped) continue;
      Turn.left.delete(home);
      Turn.enter(home);
      return true;
    }
    return false;
  },

  // Whether the conversation in view waits for the model.
  asking() {
    return Turn.home.asking > 0;
  },

  // Deleting conversations: nothing more is stored for them, and their model requests are
  // dropped unless another conversation still waits for one (the back end drops them all).
  // `which(home)` tells which; `undo()` takes that back when the deletion failed.
  drop(which) {
    const homes = [Turn.home, ...Turn.left].filter((h) => !h.dropped && which(h));
    for (const h of homes) h.dropped = true;
    return () => {
      for (const h of homes) h.dropped = false;
    };
  },

  dropRequests() {
    const asking = [Turn.home, ...Turn.left].filter((h) => h.asking > 0);
    if (asking.length > 0 && asking.every((h) => h.dropped)) {
      commands.cancelChat().catch((error) => console.warn('Impossibile annullare la richiesta:', error));
    }
  },

  // The confirmation in view waits for the user; until it is answered the turn has not ended.
  awaitAnswer() {
    Turn.confirmation = Turn.later();
    updateSendButton();
  },

  // Ends the wait on the confirmation: the dialog closes and, in the conversation it was shown
  // in, `work(wait)` runs as a step (a failure of it to `onFailure`), busy meanwhile; the turn
  // is then stored, however the work ended, and `after()` runs last, even when the
  // conversation was left in between. In another conversation nothing runs. Without a
  // confirmation waiting, nothing happens.
  answer(work, { onFailure = null, after = null } = {}) {
    const run = Turn.confirmation;
    if (run === null) return Promise.resolve();
    Turn.confirmation = null;
    hide(elements.confirmModal);
    return run(async (wait) => {
      Turn.chainRunning = true;
      run.home.running += 1;
      updateSendButton();
      try {
        await wait(Turn.step(work, onFailure));
        await wait(Turn.storeEnded());
      } finally {
        run.home.running -= 1;
        Turn.forget(run.home);
        if (after !== null) await after();
        if (!run.replaced()) {
          Turn.chainRunning = false;
          updateSendButton();
        }
      }
    });
  },

  // However a turn ends (an answer without calls, the limit, a cancelled confirmation, a
  // failed tool or model request), what the conversation holds that the store does not is
  // stored; it is called where a chain returns, right after a wait, so never for a
  // conversation that was left. A turn waiting on a confirmation has not ended.
  async storeEnded() {
    if (Turn.confirmation !== null) return;
    await Turn.store({ changed: true });
  },
};

// The entries the model reads: the page's notes stay out.
function modelEntries(conversation) {
  return conversation.some((m) => m.role === 'system') ? conversation.filter((m) => m.role !== 'system') : conversation;
}

// What a conversation left during a tool chain keeps of the chain's next steps: the calls
// not run, or, after a tool ran, that the model was not asked again. `ran` is 1 when the
// tool whose result just arrived is not yet counted.
function awayChainNotes(home, ran) {
  const saved = home.saved || { pendingToolCalls: [], currentIteration: 0 };
  const rest = saved.pendingToolCalls.length;
  if (rest > 0) return [noteEntry(notRunAwayText(rest))];
  if (saved.currentIteration + ran < state.maxIterations) return [noteEntry(NOT_ASKED_AWAY_TEXT)];
  return [];
}

function updateSendButton() {
  if (!elements.sendBtn) return;
  const empty = !elements.messageInput || elements.messageInput.value.trim() === '';
  elements.sendBtn.disabled = (empty && state.attachedFiles.length === 0) || Turn.busy();
}
