'use strict';
// Pure page logic: greeting, news test, preamble, input history, model label, titles.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp, SOURCE } = require('./lib/load-app.js');

const app = loadApp();
const state = app.$('state');

test('normalizeLanguageCode keeps the primary subtag', () => {
  const cases = [['it_IT', 'it'], ['en-US', 'en'], ['zh-Hant-TW', 'zh'], ['C', 'c'], [' PT_br ', 'pt'],
    ['', null], ['   ', null], [null, null], [42, null], ['-x', null]];
  for (const [tag, code] of cases) assert.equal(app.normalizeLanguageCode(tag), code, String(tag));
});

test('greeting language: profile first, then the web view languages, else English', () => {
  const cases = [
    [['it_IT', 'en-US', ['en-US']], 'it'],
    [['C', 'de-DE', ['de-DE']], 'de'],
    [['C', 'xx-YY', ['qq', 'fr-CA']], 'fr'],
    [['C', 'xx', ['yy']], 'en'],
    [[null, 'pt-BR', []], 'pt'],
    [['zh_TW', 'en', []], 'zh'],
    [['', '', ['ko-KR']], 'ko'],
  ];
  for (const [args, code] of cases) assert.equal(app.chooseGreetingLanguage(...args), code, JSON.stringify(args));
  assert.equal(Object.keys(app.$('greetingTemplates')).length, 22);
  assert.equal(app.$('greetingTemplates').fr('Ada'), 'Bonjour Ada ! Bienvenue sur Corvane.');
  assert.equal(app.$('greetingTemplates').ja('Ada'), 'こんにちは、Adaさん！Corvaneへようこそ。');
});

test('greeting name: display name, user name, fallback and the 32-unit cut', () => {
  const n32 = 'a'.repeat(32);
  const n33 = 'b'.repeat(33);
  const cases = [
    [{ username: 'mrossi', display_name: 'Mario Rossi' }, 'Mario Rossi'],
    [{ username: '  mrossi ', display_name: null }, 'mrossi'],
    [{ username: 'mrossi', display_name: '' }, 'mrossi'],
    [{ username: '', display_name: '' }, 'Corvane user'],
    [{ username: n32, display_name: null }, n32],
    [{ username: n33, display_name: null }, 'b'.repeat(29) + '...'],
    // A cut through an emoji's surrogate pair drops the whole emoji.
    [{ username: 'x'.repeat(28) + '😀' + 'yyyy', display_name: null }, 'x'.repeat(28) + '...'],
    [{ username: 'x'.repeat(27) + '😀' + 'yyyy', display_name: null }, 'x'.repeat(27) + '😀' + '...'],
  ];
  for (const [profile, name] of cases) assert.equal(app.greetingName(profile), name, JSON.stringify(profile));
});

test('detectNewsQuery and the reminder text', () => {
  const cases = [
    ['news', 'notizie oggi'],
    ['Quali sono le novità sul clima?', 'Quali sono le novità sul clima?'],
    ['  Cosa è successo oggi a Roma?  ', 'Cosa è successo oggi a Roma?'],
    ['iscrivimi alla newsletter', 'iscrivimi alla newsletter'],
    ['film con sottotitoli', 'film con sottotitoli'],
    ['ULTIMA ORA', 'ULTIMA ORA'],
    ['oggi piove', null],
    ['Ciao, come stai?', null],
    ['', null],
    [null, null],
  ];
  for (const [text, query] of cases) assert.equal(app.detectNewsQuery(text), query, String(text));
  assert.equal(app.newsReminderText('le "ultime" notizie'),
    'PROMEMORIA AGENTE: L\'utente sta chiedendo notizie o eventi attuali. Esegui il tool web_search con la query ' +
    '"le \'ultime\' notizie" (usa max_results=5) prima di rispondere. Riassumi i risultati aggiornati in italiano e ' +
    'cita le fonti principali usando collegamenti Markdown [Titolo](URL) e indicando il dominio della fonte.');
});

test('preamble: parts in order, each left out when it has nothing to say', () => {
  const rules = 'IMPORTANTE: Per questa conversazione, quando devi mostrare formule matematiche NON usare LaTeX. Usa SOLO:\n' +
    '• Caratteri Unicode: √ ² ³ ∫ ∑ π ∞ ≤ ≥ ≠ ± × ÷\n• Notazione testuale: sqrt(), ^2, ^3, /';
  const guidelines = '**LINEE GUIDA:**\n- Usa i tool appropriati per le richieste dell\'utente.\n' +
    '- Se la risposta richiede dati aggiornati o verifiche, esegui `web_search` e integra solo fonti considerate affidabili.\n' +
    '- Quando ricevi note di ricerca dal backend, trattale come riferimenti da citare in formato [Titolo](URL) indicando il dominio.\n' +
    '- Riassumi con parole tue e segnala eventuali incongruenze o assenza di dati aggiornati.';
  const memory = '**MEMORIA UTENTE STORICA:**\nDIGEST\nUtilizza queste note per mantenere coerenza con preferenze, ' +
    'tono e conoscenze condivise. Evita di ripetere le frasi letteralmente, ma rispondi tenendo conto di queste informazioni.';
  const custom = '**ISTRUZIONI PERSONALIZZATE DELL\'UTENTE:**\nSii breve.';
  const cases = [
    [[{ enabled: true, content: '  Sii breve.\n' }, 'TOOLS', 'DIGEST', false], [rules, custom, 'TOOLS\n\n' + guidelines, memory]],
    [[{ enabled: true, content: '   ' }, 'TOOLS', 'DIGEST', false], [rules, 'TOOLS\n\n' + guidelines, memory]],
    [[{ enabled: false, content: 'Sii breve.' }, null, 'DIGEST', false], [rules, memory]],
    [[{ enabled: true, content: 'Sii breve.' }, null, '', false], [rules, custom]],
    [[{ enabled: false, content: '' }, null, 'DIGEST', true], [rules]],
  ];
  for (const [args, parts] of cases) assert.equal(app.buildPreambleText(...args), parts.join('\n\n'), JSON.stringify(args));
});

test('message content and bubble text with attachments', () => {
  const files = [{ name: 'a.txt', content: 'AAA' }, { name: 'b.csv', content: 'x,y' }];
  assert.equal(app.buildMessageContent('ciao', files),
    'File allegati:\n\n=== a.txt ===\nAAA\n\n=== b.csv ===\nx,y\n\n---\n\nciao');
  assert.equal(app.buildMessageContent('', files.slice(0, 1)), 'File allegati:\n\n=== a.txt ===\nAAA\n\n---\n\n');
  assert.equal(app.buildDisplayText('', files), '📎 a.txt\n📎 b.csv\n\n');
  assert.equal(app.buildMessageContent('solo', []), 'solo');
});

test('input history: up, up, up, down, down, down', () => {
  state.messageHistory = ['A', 'B'];
  state.messageHistoryIndex = -1;
  const field = app.$('elements').messageInput;
  field.value = '';
  const steps = [['prev', true, 'B'], ['prev', true, 'A'], ['prev', true, 'A'], ['next', true, 'B'],
    ['next', true, ''], ['next', false, ''], ['sideways', false, '']];
  for (const [direction, used, value] of steps) {
    assert.equal(app.navigateMessageHistory(direction), used, direction);
    assert.equal(field.value, value, direction);
  }
  state.messageHistory = [];
  assert.equal(app.navigateMessageHistory('prev'), false);
});

test('model label: marker by category and one decimal of the size', () => {
  const cases = [
    [{ name: 'phi', size_gb: 0.55078125, category: 'light' }, '🟢 phi (0.6 GB)'],
    [{ name: 'mid', size_gb: 4, category: 'medium' }, '🟡 mid (4.0 GB)'],
    [{ name: 'big', size_gb: 8.5, category: 'heavy' }, '🔴 big (8.5 GB)'],
    [{ name: 'odd', size_gb: 0, category: 'enormous' }, '🔴 odd (0.0 GB)'],
  ];
  for (const [model, label] of cases) assert.equal(app.modelOptionText(model), label);
});

test('conversation title: first visible user entry cut at 50 units', () => {
  const t50 = 'x'.repeat(50);
  const cases = [
    [[{ role: 'user', content: 'P', hidden: true }, { role: 'user', content: 'Ciao', hidden: false }], 'Ciao'],
    [[{ role: 'user', content: t50, hidden: false }], t50],
    [[{ role: 'user', content: t50 + 'y', hidden: false }], t50 + '...'],
    [[{ role: 'user', content: 'x'.repeat(49) + '🎉 festa', hidden: false }], 'x'.repeat(49) + '...'],
    [[{ role: 'assistant', content: 'solo risposta', hidden: false }], 'Conversazione senza titolo'],
  ];
  for (const [conversation, title] of cases) assert.equal(app.conversationTitle(conversation), title);
});

test('history order: most recently updated first, ties keep store order', () => {
  const list = [
    { id: 'a', updated_at: '2026-01-01T10:00:00Z' },
    { id: 'b', updated_at: '2026-03-01T10:00:00Z' },
    { id: 'c', updated_at: '2026-01-01T10:00:00Z' },
    { id: 'd', updated_at: '2026-02-01T10:00:00Z' },
  ];
  assert.deepEqual(Array.from(app.sortConversationsForHistory(list), (c) => c.id), ['b', 'd', 'a', 'c']);
  assert.deepEqual(list.map((c) => c.id), ['a', 'b', 'c', 'd']);
});

test('dates: each format is made once, when the first date is written, not when the page loads', () => {
  const made = [];
  const Real = Intl.DateTimeFormat;
  function DateTimeFormat(locale, options) {
    made.push([locale, options && JSON.stringify(options)]);
    return new Real(locale, options);
  }
  const page = loadApp({ globals: { Intl: { DateTimeFormat, getCanonicalLocales: Intl.getCanonicalLocales } } });
  assert.deepEqual(made, []);
  const hm = { hour: '2-digit', minute: '2-digit' };
  const cases = [
    ['2026-03-05T14:07:00Z', (d) => new Real('it-IT').format(d) + ' ' + new Real('it-IT', hm).format(d)],
    ['2025-12-31T23:59:00Z', (d) => new Real('it-IT').format(d) + ' ' + new Real('it-IT', hm).format(d)],
    ['non una data', () => 'non una data'],
  ];
  for (const [text, expected] of cases) assert.equal(page.formatDateTime(text), expected(new Date(text)), text);
  assert.equal(page.$('TIME_FORMAT').format(new Date('2026-03-05T14:07:00Z')), new Real('it-IT', hm).format(new Date('2026-03-05T14:07:00Z')));
  assert.deepEqual(made, [['it-IT', undefined], ['it-IT', JSON.stringify(hm)]]);
  const event = { day: '2-digit', month: 'short', year: 'numeric' };
  assert.equal(page.$('EVENT_DATE_FORMAT').format(new Date('2026-05-14T13:30:00Z')),
    new Real('it-IT', event).format(new Date('2026-05-14T13:30:00Z')));
  assert.deepEqual(made.map(([, o]) => o), [undefined, JSON.stringify(hm), JSON.stringify(event)]);
});

test('the history escapes stored texts as escapeHtml does, many at once', () => {
  // Its shortcut looks for the characters escapeHtml changes, and only those.
  const differ = [];
  for (let c = 0; c < 0x10000; c++) {
    const ch = String.fromCharCode(c);
    if (app.$('HTML_SPECIAL').test(ch) !== (app.escapeHtml(ch) !== ch)) differ.push(c);
  }
  assert.deepEqual(differ, []);
  const texts = ['<b>', 'a & b', '"\'', 'semplice', '', 'è\u2028🎉', '&amp;<'];
  const cases = [texts, [...texts, 'con \u0000 dentro <i>'], [null, undefined, 42, { toString: () => '<o>' }], ['niente']];
  for (const values of cases) {
    assert.deepEqual([...app.escapedTexts(values)], values.map((v) => app.escapeHtml(v)), JSON.stringify(values));
  }
});

// Instants every 7 minutes over the days around `days` (UTC dates), shuffled.
function instantsAround(days) {
  const out = [];
  for (const day of days) {
    const mid = Date.parse(day + 'T12:00:00Z');
    for (let t = mid - 2 * 86400000; t < mid + 2 * 86400000; t += 7 * 60000) out.push(new Date(t + 123).toISOString());
  }
  for (let i = out.length - 1, seed = 7; i > 0; i--) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    const j = seed % (i + 1);
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

test('the history writes each date as formatDateTime does, in any zone, also once the zone has changed', () => {
  // Days on which the zone's offset changes, by daylight saving, by half or quarter hours,
  // at midnight, by a skipped day, or from local mean time (seconds in the offset).
  const zones = [
    ['Europe/Rome', ['2026-03-29', '2026-10-25', '1866-12-12', '1893-10-31']],
    ['America/St_Johns', ['2026-03-08', '2026-11-01']],
    ['Asia/Kathmandu', ['1986-01-01']],
    ['Australia/Lord_Howe', ['2026-04-05', '2026-10-04']],
    ['Pacific/Apia', ['2011-12-30']],
    ['America/Sao_Paulo', ['2018-11-04', '2019-02-17']],
    ['UTC', ['2026-01-01']],
  ];
  const saved = process.env.TZ;
  try {
    for (const [zone, days] of zones) {
      process.env.TZ = zone;
      const page = loadApp();
      const texts = page.dateTimeTexts();
      for (const at of instantsAround(days)) {
        assert.equal(texts(at, Date.parse(at)), page.formatDateTime(at), `${zone} ${at}`);
      }
      for (const odd of ['ieri', '', null, 0]) assert.equal(texts(odd), page.formatDateTime(odd), `${zone} ${odd}`);
    }
    // The page's formats were made in Rome; the engine has moved to New York since.
    process.env.TZ = 'Europe/Rome';
    const page = loadApp();
    page.formatDateTime('2026-01-01T00:00:00Z');
    process.env.TZ = 'America/New_York';
    const texts = page.dateTimeTexts();
    for (const at of instantsAround(['2026-03-08', '2026-03-29'])) assert.equal(texts(at, Date.parse(at)), page.formatDateTime(at), at);
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

test('discovered IPv6 hosts are bracketed in their URL', () => {
  const cases = [
    [{ host: '192.168.1.5', port: 11434 }, 'http://192.168.1.5:11434'],
    [{ host: 'fe80::1', port: 8080 }, 'http://[fe80::1]:8080'],
    [{ host: '[::1]', port: 1 }, 'http://[::1]:1'],
    [{ host: 'nodo.local', port: 80 }, 'http://nodo.local:80'],
  ];
  for (const [service, url] of cases) assert.equal(app.serviceUrl(service), url);
});

test('confirmation details show invisible and bidirectional characters as escapes', () => {
  const html = app.confirmDetailsHtml({
    tool_name: 'shell_execute',
    parameters: { command: 'ls \u202Egnp.exe\u202C\u200B <b>', n: 3 },
    raw_text: '{}',
  });
  assert.equal(html, '<strong>Tool:</strong> shell_execute<br><strong>Parametri:</strong><br>' +
    'command: &quot;ls \\u202egnp.exe\\u202c\\u200b &lt;b&gt;&quot;<br>n: 3');
  assert.equal(app.confirmDetailsHtml({ tool_name: 'x', parameters: {} }), '<strong>Tool:</strong> x<br><strong>Parametri:</strong>');
});

test('state and elements records: fields, order and keys', () => {
  const fresh = loadApp();
  assert.deepEqual(Object.keys(fresh.$('state')), ['selectedModel', 'models', 'conversation', 'messageHistory',
    'messageHistoryIndex', 'attachedFiles', 'agentMode', 'currentIteration', 'maxIterations', 'systemPromptAdded',
    'pendingToolCalls', 'isProcessing', 'greetingMessage', 'greetingShown', 'backendKind', 'nodaraFound', 'nodaraServices',
    'customSystemPrompt', 'currentConversationId', 'memoryConversations', 'memoryContext', 'memoryContextInjected',
    'calendarEvents', 'calendarStatusTimeout']);
  const elements = fresh.$('elements');
  assert.equal(Object.keys(elements).length, 60);
  const cases = [['serverUrl', 'server-url'], ['closeSqlModal', 'close-sql-modal'], ['nodaraStatus', 'nodara-status'],
    ['attachedFilesContainer', 'attached-files'], ['dataDirPath', 'data-dir-path'], ['versionIndicator', 'version-indicator']];
  for (const [key, id] of cases) assert.equal(elements[key].id, id, key);
  assert.equal(elements.app, undefined);
  assert.equal(elements.historySidebar, undefined);
  // The page's 62 ids are the 60 cached ones plus app and history-sidebar.
  const html = require('node:fs').readFileSync(require('node:path').join(SOURCE, 'legacy-ui', 'index.html'), 'utf8');
  const ids = Array.from(html.matchAll(/\sid="([^"]+)"/g), (m) => m[1]);
  assert.equal(new Set(ids).size, ids.length);
  assert.deepEqual(ids.slice().sort(), [...Object.values(elements).map((e) => e.id), 'app', 'history-sidebar'].sort());
});
