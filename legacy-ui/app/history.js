// ---------------------------------------------------------------------------
// Conversation history
// ---------------------------------------------------------------------------

// What is wrong with the memory store, shown at the top of the history: the last load's
// failure, and the last save's while no save has succeeded since.
let memoryReadProblem = null;
let memorySaveProblem = null;

// The store's file as the back end names its data folder; null when it cannot say.
async function memoryFilePath() {
  try {
    const dir = await commands.getDataDirectory();
    return typeof dir === 'string' && dir !== '' ? dir.replace(/\/+$/, '') + '/memory.json' : null;
  } catch (error) {
    return null;
  }
}

// The store refuses to write over a file it cannot read, and a failed save leaves the old
// file in place: the user learns what failed, that the file is untouched, and where it is.
async function memoryProblemText(headline, error, consequence) {
  const path = await memoryFilePath();
  const lines = ['⚠️ ' + headline + ': ' + errorText(error),
    path === null ? 'Il file non è stato modificato.' : 'Il file è stato lasciato com\'è: ' + path];
  if (consequence) lines.push(consequence);
  return lines.join('\n');
}

// At start-up the history is drawn from the store's listing (what each item shows), asked just
// before the store itself, while the whole store is still being handed over and parsed: with a
// long history that takes a while. The store's load then takes its place and draws the same
// items again. Until then the list is drawn from the listing, and whatever needs the
// conversations themselves waits for that load.
let historyListing = null;
let historyListingGone = Promise.resolve();
let endHistoryListing = () => {};
let memoryLoads = 0;

// With `listing`, the store's first load at start-up.
async function loadMemory(options = {}) {
  const loads = memoryLoads;
  const onListing = options && options.listing === true ? (value) => drawHistoryListing(value, loads) : undefined;
  try {
    const asked = commands.loadMemory(onListing);
    if (onListing) readyHistoryDates();
    const memory = await asked;
    state.memoryConversations = memory && Array.isArray(memory.conversations) ? memory.conversations : [];
    memoryReadProblem = null;
    updateMemoryContext();
  } catch (error) {
    console.warn('Impossibile caricare la memoria:', error);
    state.memoryConversations = [];
    state.memoryContext = '';
    memoryReadProblem = await memoryProblemText('Cronologia non leggibile', error,
      'Finché non sarà leggibile, le conversazioni non verranno salvate.');
  }
  memoryLoads += 1;
  endHistoryListing();
}

// The engine's first reading of the time zone and first date formats take several
// milliseconds: done while the page waits for the listing, not as it draws it.
function readyHistoryDates() {
  dateTimeTexts()(new Date(0).toISOString());
}

// Draws the list from the listing, unless a load of the store has ended since it was asked.
function drawHistoryListing(listing, loads) {
  if (memoryLoads !== loads || historyListing !== null || !Array.isArray(listing)) return;
  const items = listing.filter((c) => c && typeof c === 'object' && typeof c.id === 'string');
  if (items.length === 0) return;
  historyListingGone = new Promise((resolve) => {
    endHistoryListing = () => {
      historyListing = null;
      endHistoryListing = () => {};
      resolve();
    };
  });
  historyListing = items;
  renderHistoryList();
}

function conversationTitle(conversation) {
  const first = conversation.find((m) => m.hidden !== true && m.role === 'user');
  if (!first) return 'Conversazione senza titolo';
  const content = String(first.content);
  return content.length > 50 ? cutText(content, 50) + '...' : content;
}

// Stores the conversation in view, or `home`, one that was left. With `changed` only when it
// holds something the store does not have yet (viewing a conversation changes nothing).
async function saveCurrentConversation(options = {}) {
  const force = options && options.force === true;
  const home = options && options.home ? options.home : Turn.home;
  // One add per conversation: a save behind a first one in flight updates what it added. A
  // leaving does not wait for it: what the conversation holds then is stored once it is left.
  if (home.adding !== null) {
    if (home === Turn.home && options && options.changed === true) return;
    await home.adding.catch(() => {});
  }
  if (home.dropped || (options && options.changed === true && !Turn.unstored(home))) return;
  const entries = home.entries.slice();
  const visible = entries.filter((m) => m.hidden !== true).length;
  if (visible === 0 || (!force && visible < 2)) return;
  const messages = entries.map((m) => ({
    role: m.role,
    content: m.content,
    hidden: m.hidden === true,
    timestamp: m.timestamp === undefined ? null : m.timestamp,
  }));
  try {
    const id = Turn.idOf(home);
    if (id) {
      await commands.updateConversationInMemory(id, messages);
    } else {
      await Turn.add(home, commands.addConversationToMemory(
        conversationTitle(entries),
        messages,
        (home === Turn.home ? state.selectedModel : home.model) || null,
      ));
    }
    Turn.stored(home, entries);
  } catch (error) {
    console.warn('Impossibile salvare la conversazione:', error);
    memorySaveProblem = await memoryProblemText('Conversazione non salvata', error, null);
    // Reloaded too: a store that can no longer be read is shown as such.
    await loadMemory();
    renderHistoryList();
    return;
  }
  memorySaveProblem = null;
  // The conversation saved, which may be one left meanwhile, not the one in view.
  await refreshSavedConversation(Turn.idOf(home));
  renderHistoryList();
}
Turn.store = saveCurrentConversation;

// After a save only the saved conversation is read back into the copy here: reading,
// handing over and parsing the whole store again froze a page with a long history after
// every answer. A copy that missed the last load, or a conversation the store no longer
// has, brings the whole store again.
async function refreshSavedConversation(id) {
  await historyListingGone;
  if (memoryReadProblem !== null || typeof id !== 'string') return loadMemory();
  let entry;
  try {
    entry = await commands.getConversationFromMemory(id);
  } catch (error) {
    return loadMemory();
  }
  if (!entry || entry.id !== id) return loadMemory();
  const list = state.memoryConversations;
  const at = list.findIndex((c) => c && c.id === id);
  if (at >= 0) list[at] = entry;
  else list.push(entry);
  updateMemoryContext();
}

async function loadConversationFromMemory(id) {
  await historyListingGone;
  const found = state.memoryConversations.find((c) => c && c.id === id);
  if (!found) return;
  // The open conversation may hold what the store does not have yet: store that first, as
  // "Nuova chat" does; and what arrived for the one opened after it was left.
  await saveCurrentConversation({ changed: true });
  await Turn.settled(id);
  const entry = state.memoryConversations.find((c) => c && c.id === id) || found;

  resetLiveConversation({ opening: true });
  // A turn of it that still waits for the model or a tool goes on in view.
  const rejoined = Turn.rejoin(id);
  if (!rejoined) {
    state.systemPromptAdded = false;
    Turn.enter(makeHome([], id, []));
  }

  if (typeof entry.model === 'string' && entry.model !== '') {
    state.selectedModel = entry.model;
    const selector = elements.modelSelector;
    if (selector && Array.from(selector.options).some((o) => o.value === entry.model)) selector.value = entry.model;
  }
  if (rejoined) {
    state.systemPromptAdded = state.conversation.some((m) => m.hidden === true && m.role === 'user');
  } else {
    for (const m of Array.isArray(entry.messages) ? entry.messages : []) {
      const item = {
        role: m.role,
        content: m.content,
        hidden: m.hidden === true,
        timestamp: m.timestamp === undefined ? null : m.timestamp,
      };
      if (item.hidden && item.role === 'user') state.systemPromptAdded = true;
      state.conversation.push(item);
    }
    Turn.stored(Turn.home, state.conversation.slice());
  }
  renderConversation();
  if (Turn.asking()) addLoadingIndicator();
  renderHistoryList();
  updateIterationCounter();
}

function renderConversation() {
  const box = elements.messages;
  box.innerHTML = '';
  const visible = state.conversation.filter((m) => m.hidden !== true);
  if (visible.length === 0) {
    box.innerHTML = emptyStateHtml();
    return;
  }
  deferScroll = true;
  try {
    for (const m of visible) addMessage(m.role, m.content, m.timestamp);
  } finally {
    deferScroll = false;
  }
  scrollToBottom();
}

// The live conversation's one reset, for every way it is left for another. What differs by the
// page's rules is given as arguments:
// - `opening`: a conversation of the history takes its place; the memory digest counts as
//   given (the opened one holds its own), the draft's attachments and the input history stay,
//   and the caller draws what it opens;
// - otherwise an empty conversation does, drawn at once, its attachments and the input
//   history's place reset; `digest` rebuilds the memory digest for it (new chat, disconnect;
//   deleting the open conversation or clearing the history rebuild it as the store reloads).
function resetLiveConversation({ opening = false, digest = false } = {}) {
  Turn.leave();
  if (opening) {
    state.memoryContextInjected = true;
    state.memoryContext = buildMemoryContext();
    return;
  }
  state.attachedFiles = [];
  state.systemPromptAdded = false;
  state.messageHistoryIndex = -1;
  state.memoryContextInjected = false;
  if (digest) state.memoryContext = buildMemoryContext();
  renderConversation();
  updateAttachedFiles();
  updateIterationCounter();
  hideError();
}

async function deleteConversationFromMemory(id) {
  // Nothing that arrives for it later brings it back.
  const undo = Turn.drop((home) => Turn.idOf(home) === id);
  try {
    await commands.deleteConversationFromMemory(id);
  } catch (error) {
    undo();
    console.warn('Impossibile eliminare la conversazione:', error);
    return;
  }
  if (id === state.currentConversationId) resetLiveConversation();
  Turn.dropRequests();
  await loadMemory();
  renderHistoryList();
}

async function clearAllConversations() {
  const yes = await window.confirm('Sei sicuro di voler eliminare tutta la cronologia delle conversazioni?');
  if (yes !== true) return;
  const undo = Turn.drop(() => true);
  try {
    await commands.clearAllConversations();
  } catch (error) {
    undo();
    console.warn('Impossibile cancellare la cronologia:', error);
    return;
  }
  state.memoryConversations = [];
  resetLiveConversation();
  Turn.dropRequests();
  await loadMemory();
  renderHistoryList();
}

// Most recently updated first; equal times keep store order (sort is stable). The store is
// not reordered.
function sortConversationsForHistory(conversations) {
  return historyOrder(conversations).map((k) => k.c);
}

// The conversations in that order, each with its time (`t`), each date read once, not once
// per comparison.
function historyOrder(conversations) {
  const keyed = conversations.map((c) => ({ c, t: historyTime(c) }));
  keyed.sort((a, b) => b.t - a.t);
  return keyed;
}

// What a stored conversation's item is made of, kept with the conversation while it is the
// same record with the same fields: a redraw (after a save, most of all) makes again only
// the items that changed, and reads no date or message list twice.
const historyParts = new WeakMap();

function historyPart(c) {
  let p = historyParts.get(c);
  if (p === undefined || p.updated !== c.updated_at) {
    p = { updated: c.updated_at, t: timeValue(c.updated_at), rest: null };
    historyParts.set(c, p);
  }
  return p;
}

function historyTime(c) {
  return historyPart(c).t;
}

// Whether the kept markup is still the item's: the fields it was made from are the same.
function historyRestHolds(p, c, active, zone) {
  return p.rest !== null && p.messages === c.messages && p.length === (Array.isArray(c.messages) ? c.messages.length : -1) &&
    p.id === c.id && p.title === c.title && p.model === c.model && p.active === active && p.zone === zone;
}

// The markup after its opening "<div" of each item of `order`: kept where it holds, the others
// made now (their texts escaped in one call).
function historyItemRests(order) {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone + ' ' + PAGE_LOCALE;
  const rests = new Array(order.length);
  const made = [];
  for (let i = 0; i < order.length; i++) {
    const c = order[i].c;
    const p = historyPart(c);
    if (historyRestHolds(p, c, c.id === state.currentConversationId, zone)) rests[i] = p.rest;
    else made.push(i);
  }
  if (made.length === 0) return rests;
  const dateText = dateTimeTexts(escapedText);
  const texts = [];
  for (const i of made) {
    const c = order[i].c;
    texts.push(c.id, c.title, typeof c.model === 'string' ? c.model : '');
  }
  const escaped = escapedTexts(texts);
  made.forEach((i, k) => {
    const { c, t } = order[i];
    const date = typeof c.updated_at === 'string' ? dateText(c.updated_at, t) : dateText(c.updated_at);
    const rest = historyItemRest(c, escaped[3 * k], escaped[3 * k + 1], escaped[3 * k + 2], date);
    rests[i] = rest;
    Object.assign(historyPart(c), {
      rest, messages: c.messages, length: Array.isArray(c.messages) ? c.messages.length : -1, id: c.id, title: c.title,
      model: c.model, active: c.id === state.currentConversationId, zone,
    });
  });
  return rests;
}

// The characters escapeHtml escapes, each on its own.
const HTML_SPECIAL = /[&<>"']/;

// escapeHtml of the text, left out for the usual text, which needs none.
function escapedText(value) {
  const text = value === null || value === undefined ? '' : String(value);
  return HTML_SPECIAL.test(text) ? escapeHtml(text) : text;
}

// escapedText of each value, through one call of escapeHtml over them all, joined by a
// character it leaves as it is (it escapes character by character); one by one when one of
// them holds that character.
function escapedTexts(values) {
  const texts = values.map((v) => (v === null || v === undefined ? '' : String(v)));
  const escaped = escapeHtml(texts.join('\u0000')).split('\u0000');
  return escaped.length === texts.length ? escaped : texts.map((text) => escapeHtml(text));
}

// An item's markup after its opening "<div", where an undrawn item has its attribute: from
// the conversation, its id, title, model and date (as formatDateTime writes it), escaped.
function historyItemRest(c, id, title, model, date) {
  const active = c.id === state.currentConversationId;
  let count = 0;
  const messages = c.messages;
  if (Array.isArray(messages)) {
    for (let i = 0; i < messages.length; i++) {
      const m = messages[i];
      if (m && m.hidden !== true) count += 1;
    }
  } else if (Number.isSafeInteger(c.visible_messages) && c.visible_messages > 0) {
    count = c.visible_messages;  // a listing's item
  }
  return ' class="history-item' + (active ? ' active' : '') + '" data-id="' + id +
    '"><div class="history-item-content"><div class="history-item-title">' + title +
    '</div></div><div class="history-item-meta"><span>📅 ' + date + '</span><span>💬 ' + count + ' messaggi</span>' +
    (typeof c.model === 'string' && c.model !== '' ? '<span>🤖 ' + model + '</span></div>' : '</div>') +
    (active ? '<div class="history-item-status">Conversazione attiva</div>' : '') +
    '<div class="history-item-actions"><button class="delete-conv-btn" title="Elimina conversazione" data-id="' + id +
    '">🗑️</button></div></div>';
}

// One listener on the list serves every item and delete button, however often the list is
// redrawn.
function onHistoryClick(event) {
  const list = event.currentTarget;
  const target = event.target instanceof Element ? event.target : null;
  const item = target && target.closest('.history-item');
  if (!item || !list.contains(item)) return;
  const id = item.dataset.id;
  const button = target.closest('.delete-conv-btn');
  if (button && item.contains(button)) {
    event.stopPropagation();
    deleteAfterConfirmation(id);
    return;
  }
  loadConversationFromMemory(id);
}

async function deleteAfterConfirmation(id) {
  const yes = await window.confirm('Eliminare questa conversazione?');
  if (yes === true) await deleteConversationFromMemory(id);
}

let historyListWired = null;
// The markup each item of the list was made from.
const historyItemMarkup = new WeakMap();
// The markup a whole redraw put in the list, told to its items when the next redraw needs
// it (reaching thousands of elements from script costs more than making their markup):
// the list, its first item, the markup and where each item's part of it lies.
let historyMarkupPending = null;
// A list this long is drawn whole; in a longer one the items far from the view are kept with
// all their parts but not drawn (data-far) until the view comes near them.
const HISTORY_DRAWN_WHOLE = 200;
// How far from the view items are drawn, in heights of the list, above and below.
const HISTORY_DRAWN_AROUND = 2;
let historyDrawPending = false;
// What drawHistoryNearView last read of the list, when its first child was an item: the
// list's height, where the first item starts, and an undrawn item's height as its box and
// as offsetHeight.
let historyGeometry = null;

function wireHistoryList(list) {
  list.addEventListener('click', onHistoryClick);
  list.addEventListener('scroll', () => {
    if (historyDrawPending) return;
    historyDrawPending = true;
    requestAnimationFrame(() => {
      historyDrawPending = false;
      drawHistoryNearView();
    });
  }, { passive: true });
  // Also when the list first gets a size (the chat screen shown) and when the window resizes.
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => drawHistoryNearView()).observe(list);
}

// The first of `count` items that ends after `y`, by halving (a few reads, whatever the
// length); `top` and `height` give an item's place.
function firstEndingAfter(count, y, top, height) {
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (top(mid) + height(mid) > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Draws the items that are, or come, near the view; items drawn above the view keep it
// where it was.
function drawHistoryNearView() {
  const list = elements.historyList;
  const firstFar = list && list.querySelector(':scope > [data-far]');
  if (!firstFar) return;
  const height = list.clientHeight;
  if (height === 0) return;
  const items = list.children;
  const origin = list.getBoundingClientRect().top + list.clientTop - list.scrollTop;
  const topOf = (i) => items[i].getBoundingClientRect().top - origin;
  const heightOf = (i) => items[i].offsetHeight;
  const farBox = firstFar.getBoundingClientRect();
  const firstTop = items[0].getBoundingClientRect().top;
  // Only as exact as the boxes are: far from the viewport they lose fractions of a pixel.
  if (Math.abs(farBox.top) < 65536 && Math.abs(firstTop) < 65536) {
    historyGeometry = items[0].classList.contains('history-item')
      ? { height, start: firstTop - origin, far: farBox.height, farOffset: firstFar.offsetHeight } : null;
  }
  const view = list.scrollTop;
  const from = firstEndingAfter(items.length, view - HISTORY_DRAWN_AROUND * height, topOf, heightOf);
  const to = firstEndingAfter(items.length, view + (1 + HISTORY_DRAWN_AROUND) * height, topOf, heightOf);
  const inView = firstEndingAfter(items.length, view, topOf, heightOf);
  const above = [];
  let farHeight = 0;
  for (let i = from; i <= to; i++) {
    const el = items[i];
    if (!el.hasAttribute('data-far')) continue;
    if (i < inView) {
      if (above.length === 0) farHeight = el.offsetHeight;
      above.push(el);
    }
    el.removeAttribute('data-far');
  }
  let shift = 0;
  for (const el of above) shift += el.offsetHeight - farHeight;
  if (shift !== 0) list.scrollTop = view + shift;
}

// The last item drawHistoryNearView would draw once a long list of `count` items, none
// drawn, is put in whole with the view at its top: reckoned from what it last read, so that
// those items are drawn at once and the list is laid out once. -1 when it cannot be.
function historyDrawnAtOnce(count) {
  const g = historyGeometry;
  if (g === null || memoryReadProblem !== null || memorySaveProblem !== null) return -1;
  return firstEndingAfter(count, (1 + HISTORY_DRAWN_AROUND) * g.height, (i) => g.start + i * g.far, () => g.farOffset);
}

// Whether the list, laid out now, is as historyDrawnAtOnce reckoned it up to item `to`.
function historyDrawnAsReckoned(list, to) {
  const g = historyGeometry;
  if (list.scrollTop !== 0 || list.clientHeight !== g.height) return false;
  const items = list.children;
  if (items[0].getBoundingClientRect().top - (list.getBoundingClientRect().top + list.clientTop) !== g.start) return false;
  const next = items[to + 1];
  return !next || (next.getBoundingClientRect().height === g.far && next.offsetHeight === g.farOffset);
}

// Tells the items of the last whole redraw their markup, while the list still holds them.
function settleHistoryMarkup(list) {
  const pending = historyMarkupPending;
  historyMarkupPending = null;
  if (pending === null || pending.list !== list) return;
  let el = list.firstElementChild;
  let notes = 0;
  while (el !== null && el.classList.contains('history-store-error')) {
    el = el.nextElementSibling;
    notes += 1;
  }
  const { html, ends } = pending;
  if (el !== pending.first || list.childElementCount !== notes + ends.length / 2) return;
  for (let i = 0; i < ends.length; i += 2) {
    historyItemMarkup.set(el, '<div' + html.slice(ends[i], ends[i + 1]));
    el = el.nextElementSibling;
  }
}

// Puts `count` items in the list in one assignment; `restOf(i)` is the markup of item i after
// its opening "<div", `drawn(i)` whether it is drawn. The markup is kept whole, with where each
// item's part lies in it, not item by item: a garbage collection while the list is parsed then
// has one string to walk, not thousands of pieces.
function putHistoryWhole(list, count, restOf, drawn) {
  let html = '';
  const ends = new Int32Array(2 * count);
  let at = 0;
  for (let i = 0; i < count; i++) {
    const head = drawn(i) ? '<div' : '<div data-far';
    const rest = restOf(i);
    html += head;
    html += rest;
    ends[2 * i] = at + head.length;
    at += head.length + rest.length;
    ends[2 * i + 1] = at;
  }
  list.innerHTML = html;
  historyMarkupPending = { list, first: list.firstElementChild, html, ends };
}

// Redraws the list. An item whose markup is unchanged is kept as it is, so a redraw neither
// moves what the user sees nor lays out the whole list again; only new and changed items
// are made.
function renderHistoryList() {
  const list = elements.historyList;
  if (!list) return;
  if (historyListWired !== list) {
    wireHistoryList(list);
    historyListWired = list;
  }
  const shown = historyListing !== null ? historyListing : state.memoryConversations;
  const conversations = Array.isArray(shown) ? shown.filter(Boolean) : [];
  // Clearing writes without reading: never over a file that could not be read.
  if (elements.clearHistoryBtn) elements.clearHistoryBtn.disabled = conversations.length === 0 || memoryReadProblem !== null;
  if (conversations.length === 0) {
    drawEmptyHistory(list);
    return;
  }
  const order = historyOrder(conversations);
  const rests = historyItemRests(order);
  const far = order.length > HISTORY_DRAWN_WHOLE;
  settleHistoryMarkup(list);
  // The items already there, by markup (equal items may repeat); anything else goes.
  const there = new Map();
  const gone = [];
  for (const el of list.children) {
    const html = historyItemMarkup.get(el);
    if (html === undefined) {
      gone.push(el);
    } else if (there.has(html)) {
      there.get(html).push(el);
    } else {
      there.set(html, [el]);
    }
  }
  if (there.size === 0) {
    drawHistoryWhole(list, rests, far);
    return;
  }
  updateHistoryItems(list, order, rests, far, there, gone);
  showMemoryProblems(list);
  if (far) {
    drawHistoryNearView();
  } else {
    for (const el of list.querySelectorAll(':scope > [data-far]')) el.removeAttribute('data-far');
  }
}

function drawEmptyHistory(list) {
  historyMarkupPending = null;
  if (memoryReadProblem === null && memorySaveProblem === null) {
    list.innerHTML = '<div class="empty-history"><p>Nessuna conversazione salvata</p>' +
      '<small>Le conversazioni verranno salvate automaticamente quando le termini</small></div>';
  } else {
    list.innerHTML = '';
    showMemoryProblems(list);
  }
}

// None of the list there before: put in whole, a long list with what will be near the view
// drawn at once when that can be reckoned.
function drawHistoryWhole(list, rests, far) {
  const drawnTo = far ? historyDrawnAtOnce(rests.length) : -1;
  putHistoryWhole(list, rests.length, (i) => rests[i], (i) => !far || i <= drawnTo);
  showMemoryProblems(list);
  if (drawnTo >= 0) {
    if (historyDrawnAsReckoned(list, drawnTo)) return;
    // Not as reckoned: undrawn again, and drawn as a scroll draws it.
    for (let i = 0; i <= drawnTo; i++) list.children[i].setAttribute('data-far', '');
  }
  if (far) drawHistoryNearView();
}

// The keyed update: each item takes an element already there with its markup (`there`), else
// one made now; `gone` holds the elements of no item.
function updateHistoryItems(list, order, rests, far, there, gone) {
  const markupOf = (i) => '<div' + rests[i];
  // One element per item: one already there, else one made now (not drawn yet in a long list).
  const wanted = rests.map((_, i) => {
    const same = there.get(markupOf(i));
    return same && same.length > 0 ? same.shift() : null;
  });
  const made = [];
  wanted.forEach((el, i) => {
    if (el === null) made.push(i);
  });
  // A changed item is drawn as the item it replaces was (no change of height in view); a new
  // one in a long list is drawn once the view comes near it.
  const drawnBefore = new Set();
  for (const same of there.values()) {
    for (const el of same) if (!el.hasAttribute('data-far')) drawnBefore.add(el.dataset.id);
  }
  const drawn = (i) => !far || drawnBefore.has(String(order[i].c.id));
  if (made.length === rests.length) {
    putHistoryWhole(list, rests.length, (i) => rests[i], drawn);
    return;
  }
  for (const el of gone) el.remove();
  for (const same of there.values()) for (const el of same) el.remove();
  if (made.length > 0) {
    const holder = document.createElement('div');
    holder.innerHTML = made.map((i) => (drawn(i) ? '<div' : '<div data-far') + rests[i]).join('');
    let el = holder.firstElementChild;
    for (const i of made) {
      historyItemMarkup.set(el, markupOf(i));
      wanted[i] = el;
      el = el.nextElementSibling;
    }
  }
  let cursor = list.firstElementChild;
  for (const el of wanted) {
    if (el === cursor) cursor = cursor.nextElementSibling;
    else list.insertBefore(el, cursor);
  }
}

// The store's problems, as text, above the items: the list's first children, and only those.
function showMemoryProblems(list) {
  while (list.firstElementChild !== null && list.firstElementChild.classList.contains('history-store-error')) {
    list.firstElementChild.remove();
  }
  const problems = [memoryReadProblem, memorySaveProblem].filter((p) => p !== null);
  for (const text of problems.reverse()) {
    const box = document.createElement('div');
    box.className = 'error-message history-store-error';
    box.setAttribute('role', 'alert');
    box.textContent = text;
    list.prepend(box);
  }
}
