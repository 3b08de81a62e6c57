'use strict';
// Calendar capture: sentence to date and time at fixed reference moments, titles, duplicates.
process.env.TZ = 'Europe/Rome';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('./lib/load-app.js');

const app = loadApp();
const state = app.$('state');
const at = (y, m, d, h = 9, min = 0) => new Date(y, m - 1, d, h, min, 0, 0);
// Wednesday 13 May 2026, 10:30 local time.
const WED = at(2026, 5, 13, 10, 30);

test('sentence to date and time', () => {
  const cases = [
    [WED, 'Domani ho la riunione alle 15', at(2026, 5, 14, 15)],
    [WED, 'Dopodomani ho la gara', at(2026, 5, 15, 9)],
    [WED, 'Stasera vado al cinema', at(2026, 5, 13, 19)],
    [WED, 'Stanotte ho il treno', at(2026, 5, 13, 22)],
    [WED, 'Stamattina ho il dentista', at(2026, 5, 13, 9)],
    [WED, 'oggi pomeriggio ho il corso', at(2026, 5, 13, 15)],
    [WED, 'mercoledì ho yoga', at(2026, 5, 20, 9)],
    [WED, 'venerdi ho il concerto alle 21:15', at(2026, 5, 15, 21, 15)],
    [WED, 'sabato e domenica ho la gara', at(2026, 5, 17, 9)],
    // Relative words count only as whole words: Foggia holds no "oggi".
    [at(2026, 5, 10, 12), 'Vado a Foggia il 12 maggio', at(2026, 5, 12, 9)],
    [WED, 'Vado a Foggia il 12 maggio', at(2027, 5, 12, 9)],
    [WED, 'il 13 maggio ho la gara', at(2026, 5, 13, 9)],
    [at(2026, 1, 31, 8), 'il 15 febbraio ho la visita', at(2026, 2, 15, 9)],
    [WED, 'il 31 giugno ho la gara', at(2026, 7, 1, 9)],
    [WED, 'il 3 marzo 27 ho la visita', at(2027, 3, 3, 9)],
    [WED, 'il 3 marzo 2020 ho la visita', null],
    [WED, 'il 3 marzo 2020 ho la visita, anzi il 5/6', at(2026, 6, 5, 9)],
    [WED, 'ho il dentista il 20/5 alle 9:30', at(2026, 5, 20, 9, 30)],
    [WED, 'il 20-05-2026 ho la riunione ore 14', at(2026, 5, 20, 14)],
    [WED, 'domani ho la cena alle 24', at(2026, 5, 14, 23)],
    [WED, 'domani ho la cena alle 10:75', at(2026, 5, 14, 10, 59)],
    // Times and dates written the Italian way, with a period.
    [WED, 'Domani ho la riunione alle 15.30', at(2026, 5, 14, 15, 30)],
    [WED, 'Devo andare dal medico il 20.12 alle 9', at(2026, 12, 20, 9)],
    [WED, 'Domani alle 10.12 ho la riunione', at(2026, 5, 14, 10, 12)],
    [WED, 'il 20.12.2026 ho la gara h 8.45', at(2026, 12, 20, 8, 45)],
    [WED, 'Ho la riunione ore 15.30 il 20.12', at(2026, 12, 20, 15, 30)],
    // After "alle" the numbers are a time, never a day and a month.
    [WED, 'Ho la riunione alle 10.12', null],
    [WED, 'domani piove', null],
    [WED, 'ho fame', null],
  ];
  for (const [reference, sentence, expected] of cases) {
    const found = app.detectCalendarEntries(sentence, reference);
    if (expected === null) {
      assert.equal(found.length, 0, sentence);
      continue;
    }
    assert.equal(found.length, 1, sentence);
    assert.equal(found[0].startIso, expected.toISOString(), sentence);
    assert.equal(found[0].endIso, new Date(expected.getTime() + 3600000).toISOString(), sentence);
    assert.equal(found[0].description, sentence);
    assert.equal(found[0].source, sentence);
  }
});

test('several sentences give several candidates', () => {
  const found = app.detectCalendarEntries('Domani ho la gara! Poi niente. Venerdì vado dal medico alle 8', WED);
  assert.deepEqual(Array.from(found, (c) => c.title), ['Domani la gara', 'Venerdì vado dal medico alle 8']);
  // A period between two digits stays inside its sentence; one after a number still ends it.
  const periods = app.detectCalendarEntries('Domani ho la gara alle 9.30. Venerdì vado dal medico alle 8.15!', WED);
  assert.deepEqual(Array.from(periods, (c) => [c.description, c.startIso]), [
    ['Domani ho la gara alle 9.30', at(2026, 5, 14, 9, 30).toISOString()],
    ['Venerdì vado dal medico alle 8.15', at(2026, 5, 15, 8, 15).toISOString()],
  ]);
});

test('event titles', () => {
  const long = 'domani devo assolutamente ricordarmi di comprare il regalo per il compleanno di Giulia';
  const cases = [
    ['io domani ho la riunione alle 15', 'Domani la riunione alle 15'],
    ['Il 3 maggio partecipo alla gara.', 'Il 3 maggio partecipo alla gara'],
    ['colloquio domani?!', 'Colloquio domani'],
    ['Io domani avrò la gara', 'Io domani la gara'],
    ['domani ci sarà la festa', 'Domani la festa'],
    ['noi ho ', 'Impegno personale'],
    [long, 'domani assolutamente ricordarmi di comprare il regalo per…'],
    ['d'.repeat(56) + ' 😀 coda lunga per superare sessanta', 'd'.repeat(56) + '…'],
  ];
  for (const [sentence, title] of cases) assert.equal(app.deriveEventTitle(sentence), title, sentence);
  // The 57-unit cut never keeps half of a surrogate pair.
  assert.equal(app.deriveEventTitle('x'.repeat(56) + '😀' + 'y'.repeat(10)), 'x'.repeat(56) + '…');
  assert.equal(app.deriveEventTitle('x'.repeat(55) + '😀' + 'y'.repeat(10)), 'x'.repeat(55) + '😀…');
});

test('duplicates: same reduced title within 90 minutes', () => {
  const start = at(2026, 5, 14, 15);
  state.calendarEvents = [{ id: 'e1', title: 'Riunione, è importante!', start: start.toISOString() }];
  const candidate = (title, minutes) => ({ title, startIso: new Date(start.getTime() + minutes * 60000).toISOString() });
  const cases = [
    [candidate('riunione e IMPORTANTE', 0), true],
    [candidate('Riunione è importante', 90), true],
    [candidate('Riunione è importante', -90), true],
    [candidate('Riunione è importante', 91), false],
    [candidate('Riunione è importante', -91), false],
    [candidate('Altra riunione', 0), false],
  ];
  for (const [c, dup] of cases) assert.equal(app.isDuplicateCalendarEvent(c), dup, JSON.stringify(c));
  assert.equal(app.normalizeTitleForComparison(null), '');
  assert.equal(app.normalizeTitleForComparison('  Città—Nuova!! 2 '), 'citta nuova 2');
});

test('capture stores new events only and reports the count', async () => {
  const calls = [];
  const local = loadApp({
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'load_calendar_events') return [];
      if (cmd === 'add_calendar_event') return 'id';
      throw 'unexpected ' + cmd;
    },
  });
  await local.autoCaptureCalendarEvents('corto');
  assert.equal(calls.length, 0);
  await local.autoCaptureCalendarEvents('Domani ho la gara. Dopodomani ho la riunione');
  assert.deepEqual(calls.map((c) => c[0]), ['add_calendar_event', 'add_calendar_event', 'load_calendar_events']);
  assert.deepEqual(Object.keys(calls[0][1].event), ['title', 'description', 'start', 'end', 'source_text']);
  assert.equal(local.$('elements').calendarStatus.textContent, 'Aggiunti 2 eventi al calendario');
  clearTimeout(local.$('state').calendarStatusTimeout);
});
