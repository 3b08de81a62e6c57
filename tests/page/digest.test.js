'use strict';
// The memory digest: highlights, quoted messages, limits and cuts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp } = require('./lib/load-app.js');

const app = loadApp({ navigatorLanguage: 'it-IT' });
const state = app.$('state');
// Dates are written in the page's language.
const label = (iso) => new Date(iso).toLocaleDateString('it-IT') + ' ' +
  new Date(iso).toLocaleTimeString('it-IT', { hour: '2-digit', minute: '2-digit' });
const user = (content, hidden = false) => ({ role: 'user', content, hidden, timestamp: null });
const assistant = (content) => ({ role: 'assistant', content, hidden: false, timestamp: null });

test('highlights: patterns, length floor, duplicates and whole words', () => {
  const cases = [
    ['Mi piace il caffè amaro', true],
    ['Mi piace il tè', true], // 14 units
    ['Mi piace te', false], // 11 units: too short
    ['Domani vado al mare', true],
    ['Parteciperò alla gara', true],
    ['Io partecipero domenica', true],
    ['Loro parteciperono alla festa', false],
    ['Sono allergica alle noci', true],
    ['Ho una riunione alle dieci', true],
    ['Ho un cane di nome Fido', true],
    ['Tra 3 settimane parto', true],
    ['Sto studiando il giapponese', true],
    ['Il pomodoro è rosso e tondo', false],
    ['Ci vado spesso a dormire', true],
    ['Il ladro amò la città', false],
    ['Il palazzo è a Foggia', false],
  ];
  for (const [sentence, hit] of cases) {
    const found = app.extractMemoryHighlights([{ messages: [user(sentence)] }]);
    assert.equal(found.length, hit ? 1 : 0, sentence);
  }
  const many = app.extractMemoryHighlights([
    { messages: [user('Mi piace il caffè amaro. MI PIACE IL CAFFÈ AMARO! Odio la pioggia forte'), user('Secret preamble devo', true)] },
    { messages: [assistant('Mi piace anche a me il caffè'), user('mi piace il caffè amaro?')] },
  ]);
  assert.deepEqual(Array.from(many), ['Mi piace il caffè amaro', 'Odio la pioggia forte']);
  const long = 'Mi piace ' + 'x'.repeat(300);
  const cut = app.extractMemoryHighlights([{ messages: [user(long)] }])[0];
  assert.equal(cut.length, 220);
  assert.ok(cut.endsWith('…'));
});

test('highlights: at most eight, in conversation, message and sentence order', () => {
  const sentences = Array.from({ length: 10 }, (_, i) => `Domani vado al posto numero ${i}`);
  const found = app.extractMemoryHighlights([{ messages: [user(sentences.slice(0, 6).join('. '))] },
    { messages: [user(sentences.slice(6).join('! '))] }]);
  assert.deepEqual(Array.from(found), sentences.slice(0, 8));
});

test('truncateMemoryText and sanitizeMemoryText', () => {
  assert.equal(app.truncateMemoryText('x'.repeat(180), 180), 'x'.repeat(180));
  assert.equal(app.truncateMemoryText('x'.repeat(178) + ' yy', 180), 'x'.repeat(178) + '…');
  assert.equal(app.truncateMemoryText('x'.repeat(178) + '😀😀', 180), 'x'.repeat(178) + '…');
  assert.equal(app.truncateMemoryText('', 5), '');
  assert.equal(app.sanitizeMemoryText(' a\t\u0001b\n\n c\u00a0d\u007f '), 'a b c d');
  assert.equal(app.sanitizeMemoryText(42), '');
});

test('buildMemoryContext: layout, choice of conversations and the open one left out', () => {
  state.memoryConversations = [
    { id: 'old', title: 'Vecchia', updated_at: '2026-01-01T08:00:00Z', messages: [user('vecchia cosa')] },
    { id: 'open', title: 'Aperta', updated_at: '2026-05-01T08:00:00Z', messages: [user('Mi piace la pizza fredda')] },
    { id: 'b', title: '  Titolo\ncon a capo ', updated_at: '2026-03-01T08:00:00Z',
      messages: [user('P', true), user('uno'), assistant('due'), { role: 'system', content: 'tre' }, user('quattro'),
        user('Domani ho una visita medica')] },
    { id: 'c', title: '', updated_at: '2026-02-01T08:00:00Z', messages: [assistant('x'.repeat(181))] },
    { id: 'd', title: 'Senza data', messages: [user('   ')] },
  ];
  state.currentConversationId = 'open';
  const expected = [
    'PROMEMORIA UTENTE:',
    '• Domani ho una visita medica',
    '',
    `Conversazione "Titolo con a capo" (${label('2026-03-01T08:00:00Z')})`,
    '- Assistente: due',
    '- Utente: tre',
    '- Utente: quattro',
    '- Utente: Domani ho una visita medica',
    '',
    `Conversazione "Conversazione precedente" (${label('2026-02-01T08:00:00Z')})`,
    '- Assistente: ' + 'x'.repeat(179) + '…',
    '',
    `Conversazione "Vecchia" (${label('2026-01-01T08:00:00Z')})`,
    '- Utente: vecchia cosa',
  ].join('\n');
  assert.equal(app.buildMemoryContext(), expected);

  state.memoryConversations = [{ id: 'd', title: 'Senza data', messages: [] }];
  state.currentConversationId = null;
  assert.equal(app.buildMemoryContext(), 'Conversazione "Senza data" (data sconosciuta)');
  state.currentConversationId = 'd';
  assert.equal(app.buildMemoryContext(), '');
  state.memoryConversations = [];
  assert.equal(app.buildMemoryContext(), '');
});
