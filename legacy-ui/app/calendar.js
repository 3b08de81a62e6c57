// ---------------------------------------------------------------------------
// Calendar capture and panel
// ---------------------------------------------------------------------------

const MONTHS_IT = {
  gennaio: 0, febbraio: 1, marzo: 2, aprile: 3, maggio: 4, giugno: 5,
  luglio: 6, agosto: 7, settembre: 8, ottobre: 9, novembre: 10, dicembre: 11,
};

const WEEK_DAYS_IT = ['domenica', 'lunedì', 'martedì', 'mercoledì', 'giovedì', 'venerdì', 'sabato'];

const RELATIVE_KEYWORDS = [
  { word: 'oggi', days: 0 },
  { word: 'stasera', days: 0 },
  { word: 'stanotte', days: 0 },
  { word: 'stamattina', days: 0 },
  { word: 'dopodomani', days: 2 },
  { word: 'domani', days: 1 },
];

const CALENDAR_TRIGGER = /(ho|avr[oò]|devo|parteciper[oò]|partecipo|vado|ci sara|ci sarà|organizzo|ricordami|programma|prenotato|inizia|comincia|allenamento|gara|riunione)/i;
const DAY_MONTH_PATTERN = /(?:il\s+)?(\d{1,2})\s+(gennaio|febbraio|marzo|aprile|maggio|giugno|luglio|agosto|settembre|ottobre|novembre|dicembre)(?:\s+(\d{2,4}))?/i;
const NUMERIC_DATE_PATTERN = /(?:il\s+)?(\d{1,2})[\/.\-](\d{1,2})(?:[\/.\-](\d{2,4}))?/g;
const TIME_PATTERN = /(?:alle|ore|h)\s*(\d{1,2})(?:[:.](\d{2}))?/i;
// Numbers right after "alle", "ore" or "h" are the time the hints read ("alle 10.12"), never a date.
const TIME_MARKER_BEFORE = /(?:alle|ore|h)\s*$/i;
// Italian writes times and dates with a period ("15.30", "20.12"): a period between two digits
// does not end a sentence.
const SENTENCE_END = /(?:[!?\n]|(?<!\d)\.|\.(?!\d))+/;
// Built on first use: with their Unicode classes these six cost the page's start about a dozen
// milliseconds.
const relativeWordPatterns = madeOnFirstUse(() => RELATIVE_KEYWORDS.map((k) => ({
  days: k.days,
  re: new RegExp(WB_START + k.word + WB_END, 'u'),
})));

function stripAccents(text) {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '');
}

function autoCaptureStatusText(count) {
  return count === 1 ? 'Aggiunto 1 evento al calendario' : 'Aggiunti ' + count + ' eventi al calendario';
}

async function autoCaptureCalendarEvents(text) {
  if (typeof text !== 'string' || text.length < 6) return;
  const candidates = detectCalendarEntries(text);
  if (candidates.length === 0) return;
  let stored = 0;
  for (const candidate of candidates) {
    if (isDuplicateCalendarEvent(candidate)) continue;
    try {
      await commands.addCalendarEvent({
        title: candidate.title,
        description: candidate.description,
        start: candidate.startIso,
        end: candidate.endIso,
        source_text: candidate.source,
      });
      stored += 1;
    } catch (error) {
      console.warn('Impossibile aggiungere evento al calendario:', error);
      showCalendarStatus('Errore durante il salvataggio di un evento', true);
    }
  }
  if (stored > 0) {
    await loadCalendarEventsFromStore();
    showCalendarStatus(autoCaptureStatusText(stored));
  }
}

function detectCalendarEntries(text, reference = new Date()) {
  if (typeof text !== 'string' || text === '') return [];
  const candidates = [];
  for (const part of text.split(SENTENCE_END)) {
    const sentence = part.trim();
    if (sentence === '' || !CALENDAR_TRIGGER.test(sentence)) continue;
    const start = extractDateFromSentence(sentence, reference);
    if (!start) continue;
    const end = new Date(start.getTime() + 60 * 60 * 1000);
    candidates.push({
      title: deriveEventTitle(sentence),
      description: sentence,
      startIso: start.toISOString(),
      endIso: end.toISOString(),
      source: sentence,
    });
  }
  return candidates;
}

function extractDateFromSentence(sentence, reference = new Date()) {
  const lower = sentence.toLowerCase();
  const plain = stripAccents(lower);
  let date = null;

  for (const k of relativeWordPatterns()) {
    if (k.re.test(plain)) {
      date = new Date(reference.getTime());
      date.setDate(date.getDate() + k.days);
      break;
    }
  }
  if (!date) {
    for (let day = 0; day < WEEK_DAYS_IT.length; day++) {
      const name = WEEK_DAYS_IT[day];
      if (lower.includes(name) || plain.includes(stripAccents(name))) {
        date = getNextWeekday(reference, day);
        break;
      }
    }
  }
  if (!date) {
    const m = DAY_MONTH_PATTERN.exec(sentence);
    if (m) {
      date = parseFullDate(Number(m[1]), MONTHS_IT[m[2].toLowerCase()], m[3] ? Number(m[3]) : null, reference);
    }
  }
  if (!date) {
    const m = findNumericDate(sentence);
    if (m) date = parseFullDate(Number(m[1]), Number(m[2]) - 1, m[3] ? Number(m[3]) : null, reference);
  }
  if (!date) return null;
  return applyTimeHints(date, sentence);
}

function findNumericDate(sentence) {
  for (const m of sentence.matchAll(NUMERIC_DATE_PATTERN)) {
    const digitsAt = m.index + m[0].indexOf(m[1]);
    if (!TIME_MARKER_BEFORE.test(sentence.slice(0, digitsAt))) return m;
  }
  return null;
}

function getNextWeekday(base, weekday) {
  const date = new Date(base.getTime());
  const diff = ((weekday - date.getDay()) + 7) % 7 || 7;
  date.setDate(date.getDate() + diff);
  return date;
}

function startOfDay(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

function parseFullDate(day, month, year, reference = new Date()) {
  const given = year !== null && year !== undefined;
  let y = given ? (year < 100 ? 2000 + year : year) : reference.getFullYear();
  const make = (yy) => {
    const d = new Date(2000, 0, 1, 9, 0, 0, 0);
    d.setFullYear(yy, month, day);
    return d;
  };
  let date = make(y);
  if (!given && startOfDay(date) < startOfDay(reference)) {
    y += 1;
    date = make(y);
  }
  if (date.getTime() < reference.getTime() - 24 * 60 * 60 * 1000) return null;
  return date;
}

function applyTimeHints(date, sentence) {
  const result = new Date(date.getTime());
  const m = TIME_PATTERN.exec(sentence);
  if (m) {
    const hour = Math.min(23, Number(m[1]));
    const minute = m[2] ? Math.min(59, Number(m[2])) : 0;
    result.setHours(hour, minute, 0, 0);
    return result;
  }
  let hour = 9;
  if (/mattin/i.test(sentence)) hour = 9;
  else if (/pomeriggio/i.test(sentence)) hour = 15;
  else if (/sera|stasera/i.test(sentence)) hour = 19;
  else if (/notte|stanotte/i.test(sentence)) hour = 22;
  result.setHours(hour, 0, 0, 0);
  return result;
}

function deriveEventTitle(sentence) {
  let title = String(sentence)
    .replace(/(?<![\p{L}\p{N}_])(?:io|noi)(?![\p{L}\p{N}_])\s*/u, '')
    .replace(/(?:devo|dovr[oò]|avr[oò]|ho|ci sarà|c'?è)\s+/i, '');
  title = title.trim().replace(/[.?!]+$/, '').trim();
  if (title === '') return 'Impegno personale';
  if (title.length <= 60) return title.charAt(0).toUpperCase() + title.slice(1);
  return cutText(title, 57).replace(/\s+$/, '') + '…';
}

function normalizeTitleForComparison(title) {
  return stripAccents(String(title === null || title === undefined ? '' : title)).toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ').trim();
}

function isDuplicateCalendarEvent(candidate) {
  const title = normalizeTitleForComparison(candidate.title);
  const start = Date.parse(candidate.startIso);
  const events = Array.isArray(state.calendarEvents) ? state.calendarEvents : [];
  return events.some((e) => e && normalizeTitleForComparison(e.title) === title &&
    Math.abs(Date.parse(e.start) - start) <= 90 * 60 * 1000);
}

async function loadCalendarEventsFromStore() {
  try {
    const events = await commands.loadCalendarEvents();
    state.calendarEvents = Array.isArray(events) ? events : [];
  } catch (error) {
    console.warn('Impossibile caricare il calendario:', error);
    state.calendarEvents = [];
    showCalendarStatus('Errore durante il caricamento del calendario', true);
  }
  renderCalendarList();
}

function renderCalendarList() {
  const list = elements.calendarList;
  if (!list) return;
  const events = (Array.isArray(state.calendarEvents) ? state.calendarEvents.filter(Boolean) : [])
    .slice().sort((a, b) => timeValue(a.start) - timeValue(b.start));
  const none = events.length === 0;
  if (elements.clearCalendarBtn) elements.clearCalendarBtn.disabled = none;
  if (elements.exportCalendarBtn) elements.exportCalendarBtn.disabled = none;
  if (none) {
    list.innerHTML = '<div class="empty-calendar"><p>Nessun evento registrato</p>' +
      '<small>Quando segnali un impegno, verrà aggiunto automaticamente qui</small></div>';
    return;
  }
  list.innerHTML = events.map((e) => {
    const description = typeof e.description === 'string' ? e.description.trim() : '';
    const id = e.id === null || e.id === undefined ? '' : escapeHtml(e.id);
    return '<div class="calendar-event" data-id="' + id + '">' +
      '<div class="calendar-event-header"><div class="calendar-event-title">' + escapeHtml(e.title) + '</div>' +
      '<div class="calendar-event-date">' + escapeHtml(formatEventDateRange(e.start, e.end)) + '</div></div>' +
      (description ? '<div class="calendar-event-details">' + escapeHtml(description) + '</div>' : '') +
      '<div class="calendar-event-actions"><button class="calendar-event-delete" title="Elimina evento" data-id="' +
      id + '">Elimina</button></div></div>';
  }).join('');
  list.querySelectorAll('.calendar-event-delete').forEach((button) => {
    button.addEventListener('click', async (event) => {
      event.stopPropagation();
      const id = button.dataset.id;
      if (!id) return;
      const yes = await window.confirm('Eliminare questo evento?');
      if (yes === true) await deleteCalendarEventById(id);
    });
  });
}

function formatEventDateRange(startText, endText) {
  const start = new Date(startText);
  if (Number.isNaN(start.getTime())) return String(startText);
  let end = endText ? new Date(endText) : new Date(start.getTime() + 60 * 60 * 1000);
  if (Number.isNaN(end.getTime())) end = new Date(start.getTime() + 60 * 60 * 1000);
  const dateText = (d) => EVENT_DATE_FORMAT.format(d);
  const timeText = (d) => TIME_FORMAT.format(d);
  if (startOfDay(start) === startOfDay(end)) {
    return dateText(start) + ' · ' + timeText(start) + ' - ' + timeText(end);
  }
  return dateText(start) + ' → ' + dateText(end);
}

async function deleteCalendarEventById(id) {
  try {
    await commands.deleteCalendarEvent(id);
  } catch (error) {
    console.warn('Impossibile eliminare l\'evento:', error);
    showCalendarStatus('Errore durante l\'eliminazione', true);
    return;
  }
  await loadCalendarEventsFromStore();
  showCalendarStatus('Evento eliminato');
}

async function clearAllCalendarEvents() {
  const yes = await window.confirm('Sei sicuro di voler eliminare tutti gli eventi del calendario?');
  if (yes !== true) return;
  try {
    await commands.clearCalendarEvents();
  } catch (error) {
    console.warn('Impossibile svuotare il calendario:', error);
    showCalendarStatus('Errore durante lo svuotamento', true);
    return;
  }
  state.calendarEvents = [];
  renderCalendarList();
  showCalendarStatus('Calendario svuotato');
}

async function exportCalendarAsIcs() {
  try {
    const path = await commands.exportCalendarToIcs();
    showCalendarStatus('Calendario esportato in ' + path);
  } catch (error) {
    console.warn('Impossibile esportare il calendario:', error);
    showCalendarStatus('Errore durante l\'esportazione', true);
  }
}

function showCalendarStatus(message, isError = false) {
  const line = elements.calendarStatus;
  if (!line) return;
  line.textContent = String(message);
  line.classList.remove('hidden');
  line.classList.toggle('error', isError === true);
  if (state.calendarStatusTimeout !== null) clearTimeout(state.calendarStatusTimeout);
  state.calendarStatusTimeout = setTimeout(() => {
    line.classList.add('hidden');
    state.calendarStatusTimeout = null;
  }, 4000);
}

