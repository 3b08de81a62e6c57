// ---------------------------------------------------------------------------
// The turn: what a chat turn keeps between its awaits
// ---------------------------------------------------------------------------

// What a step's `wait` throws once the step's conversation was replaced: the step ends
// there, and so does every step that waits on it.
const TURN_LEFT = Object.freeze({ turnLeft: true });

// A turn begins with a send (`begin`) and goes on in steps (`step`), each of which awaits
// through its `wait`; leaving the conversation (`leave`) stops them all at their next await,
// so no step of a turn ever shows, sends or stores anything in the conversation that took
// its place. A turn that waits on a confirmation (`awaitAnswer`) goes on with the answer
// (`answer`), in the conversation the dialog was shown in.
const Turn = {
  // Bumped whenever the live conversation is replaced.
  epoch: 0,
  // Index of the current turn's user entry, for the rollback after a failed model request.
  startIndex: -1,
  // The step runner of the confirmation waiting for the user, or null.
  confirmation: null,
  // The work that follows a confirmation's answer is running: a send in between would
  // interleave a second turn with the first one's queue.
  chainRunning: false,
  // Whether a link tool's address was opened without asking, for the answer whose calls run.
  answerOpenedLink: false,

  busy() {
    return state.isProcessing || Turn.confirmation !== null || Turn.chainRunning;
  },

  // Notes the conversation in view; the answer is true once that one was replaced.
  guard() {
    const epoch = Turn.epoch;
    return () => epoch !== Turn.epoch;
  },

  // A step runner bound to the conversation in view now, for a step that starts later:
  // run(body, onFailure) runs `body(wait)` unless that conversation was replaced by then.
  // `wait(promise)` settles as the promise does while the conversation stays, and
  // `wait.settled(promise)` resolves with { value } or { error }; once it was replaced both
  // throw TURN_LEFT instead and the step ends quietly. A failure of the step, when it is not
  // that, goes to `onFailure`, or to whoever awaits the step when there is none.
  // `run.replaced()` is the runner's guard.
  later() {
    const replaced = Turn.guard();
    const wait = (promise) => Promise.resolve(promise).then((value) => {
      if (replaced()) throw TURN_LEFT;
      return value;
    }, (error) => {
      throw replaced() ? TURN_LEFT : error;
    });
    wait.settled = (promise) => wait(Promise.resolve(promise).then((value) => ({ value }), (error) => ({ error })));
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
    return run;
  },

  // One step of the turn, in the conversation in view.
  step(body, onFailure = null) {
    return Turn.later()(body, onFailure);
  },

  // A send's turn: busy from here until its steps have returned. The flag of a turn that was
  // left was cleared when it was left; it may be a newer turn's by then.
  async begin(body) {
    const replaced = Turn.guard();
    state.isProcessing = true;
    updateSendButton();
    try {
      await Turn.step(body);
    } finally {
      if (!replaced()) {
        state.isProcessing = false;
        updateSendButton();
      }
    }
  },

  // Leaving a conversation abandons its turn. The back end drops the turn's chat request, so
  // the next conversation can send at once (a slow model may take minutes, or never answer).
  leave() {
    const pending = Turn.busy();
    Turn.epoch += 1;
    Turn.startIndex = -1;
    state.isProcessing = false;
    Turn.chainRunning = false;
    cancelConfirmation(false);
    if (pending) invoke('cancel_chat').catch((error) => console.warn('Impossibile annullare la richiesta:', error));
    updateSendButton();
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
      updateSendButton();
      try {
        await wait(Turn.step(work, onFailure));
        await wait(Turn.storeEnded());
      } finally {
        if (after !== null) await after();
        if (!run.replaced()) {
          Turn.chainRunning = false;
          updateSendButton();
        }
      }
    });
  },

  // However a turn ends (an answer without calls, the limit, a cancelled confirmation, a
  // failed tool or model request), the conversation is stored as it stands; it is called
  // where a chain returns, right after a wait, so never for a conversation that was left. A
  // turn waiting on a confirmation has not ended.
  async storeEnded() {
    if (Turn.confirmation !== null) return;
    await saveCurrentConversation();
  },
};
