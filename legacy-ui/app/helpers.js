// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// First `max` UTF-16 units of a text, one unit fewer when the cut would split a surrogate pair.
function cutText(text, max) {
  if (text.length <= max) return text;
  let end = max;
  if (end > 0) {
    const last = text.charCodeAt(end - 1);
    const next = text.charCodeAt(end);
    if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) end -= 1;
  }
  return text.slice(0, end);
}

function show(el) { if (el) el.classList.remove('hidden'); }
function hide(el) { if (el) el.classList.add('hidden'); }

function showError(message) {
  const text = typeof message === 'string' ? message : String(message);
  const setup = elements.setupScreen;
  if (setup && !setup.classList.contains('hidden')) {
    elements.setupError.textContent = text;
    show(elements.setupError);
  } else {
    elements.errorText.textContent = text;
    show(elements.errorBanner);
  }
}

function hideError() {
  hide(elements.setupError);
  hide(elements.errorBanner);
}

function timeValue(text) {
  const t = Date.parse(text);
  return Number.isNaN(t) ? -Infinity : t;
}

// Every date and time the page writes uses one locale: the web view's language when it is a
// valid language tag, else Italian. Under LANG=C.UTF-8 WebKit reports "C", which the
// formatting functions refuse with an exception.
const FALLBACK_LOCALE = 'it-IT';

function validatedLocale(tag) {
  if (typeof tag !== 'string' || tag.trim() === '') return FALLBACK_LOCALE;
  try {
    const [canonical] = Intl.getCanonicalLocales(tag);
    return canonical || FALLBACK_LOCALE;
  } catch (_) {
    return FALLBACK_LOCALE;
  }
}

const PAGE_LOCALE = validatedLocale(typeof navigator !== 'undefined' ? navigator.language : undefined);

// What `make` returns, made on the first call and kept: for what the page's start does not need
// and costs to build.
function madeOnFirstUse(make) {
  let made = null;
  return () => made || (made = make());
}

// Made once, on first use: building a formatter costs far more than formatting with it (the
// engine loads the locale's calendar data for it), and the setup screen shows no date.
function formatMadeOnFirstUse(options) {
  const get = madeOnFirstUse(() => new Intl.DateTimeFormat(PAGE_LOCALE, options));
  return {
    format(date) {
      return get().format(date);
    },
    // The engine's time zone when it was made.
    timeZone() {
      return get().resolvedOptions().timeZone;
    },
  };
}

const DATE_FORMAT = formatMadeOnFirstUse(undefined);
const TIME_FORMAT = formatMadeOnFirstUse({ hour: '2-digit', minute: '2-digit' });
const EVENT_DATE_FORMAT = formatMadeOnFirstUse({ day: '2-digit', month: 'short', year: 'numeric' });

function formatDateTime(text) {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return String(text);
  return DATE_FORMAT.format(d) + ' ' + TIME_FORMAT.format(d);
}

// formatDateTime for the many dates of one list, each text passed through `finish` (which
// must treat the date, the space and the time each on its own, as escaping does): each local
// day's date and each local minute's time is formatted once (a call costs microseconds, and
// a long list repeats days and minutes). The two formats read nothing else of a date, and the
// engine's local time is theirs while the engine keeps the zone they were made in. `time`,
// when given, is the text's Date.parse value.
function dateTimeTexts(finish = (text) => text) {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  if (DATE_FORMAT.timeZone() !== zone || TIME_FORMAT.timeZone() !== zone) return (text) => finish(formatDateTime(text));
  const dates = new Map();
  const times = [];
  return (text, time) => {
    const d = time === undefined ? new Date(text) : new Date(time);
    if (Number.isNaN(d.getTime())) return finish(String(text));
    const day = (d.getFullYear() * 12 + d.getMonth()) * 32 + d.getDate();
    let date = dates.get(day);
    if (date === undefined) {
      date = finish(DATE_FORMAT.format(d));
      dates.set(day, date);
    }
    const minute = d.getHours() * 60 + d.getMinutes();
    let clock = times[minute];
    if (clock === undefined) {
      clock = finish(TIME_FORMAT.format(d));
      times[minute] = clock;
    }
    return date + ' ' + clock;
  };
}

function escapeHtml(text) {
  return String(text === null || text === undefined ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function emptyStateHtml() {
  return '<div class="empty-state"><div class="empty-title">Inizia una conversazione</div>' +
    '<div class="empty-subtitle">Scrivi un messaggio per iniziare</div></div>';
}

function showScreen(screenId) {
  for (const id of ['setup-screen', 'loading-screen', 'chat-screen']) {
    hide(document.getElementById(id));
  }
  show(document.getElementById(screenId));
}
