// ---------------------------------------------------------------------------
// Memory digest
// ---------------------------------------------------------------------------

const MEMORY_CONTEXT_CONFIG = {
  maxConversations: 3,
  maxMessagesPerConversation: 4,
  maxCharsPerMessage: 180,
  maxHighlights: 8,
};

const MIN_HIGHLIGHT_LENGTH = 12;
const MAX_HIGHLIGHT_LENGTH = 220;

// Word edges that count accented letters as letters: JavaScript's own \b is ASCII-only
// and sees no word end after "ò".
const WB_START = '(?<![\\p{L}\\p{M}\\p{N}_])';
const WB_END = '(?![\\p{L}\\p{M}\\p{N}_])';

const MEMORY_HIGHLIGHT_PATTERNS = [
  /\bmi piace\b/i,
  /\bmi ador[oa]\b/i,
  /\bador[oa]\b/i,
  /\bamo\b/i,
  /\bpreferisco\b/i,
  /\bnon sopporto\b/i,
  /\bodio\b/i,
  /\ballergic[oa]\b/i,
  /\bintollerante\b/i,
  /\bdevo\b/i,
  /\bho bisogno\b/i,
  /\bho\s+(una|un|il|la)\b/i,
  /\bdomani\b/i,
  /\bsettimana prossima\b/i,
  /\btra\s+\d+\s+(giorni|settimane|mesi)\b/i,
  /\bsto\s+(lavorando|preparando|studiando)\b/i,
  /\bvado\b/i,
  new RegExp('\\bparteciper[òo]' + WB_END, 'iu'),
  /\bho\s+una\s+(gara|maratona|mezza maratona|visita|riunione)\b/i,
];

function normalizeTextForMatch(text) {
  return String(text).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

function sanitizeMemoryText(value) {
  if (typeof value !== 'string' || value === '') return '';
  return value.replace(/[\s\u0000-\u001F\u007F]+/g, ' ').trim();
}

function truncateMemoryText(text, maxLength) {
  if (typeof text !== 'string' || text === '') return '';
  if (text.length <= maxLength) return text;
  return cutText(text, maxLength - 1).replace(/\s+$/, '') + '…';
}

function extractMemoryHighlights(conversations) {
  const highlights = [];
  const seen = new Set();
  for (const conversation of Array.isArray(conversations) ? conversations : []) {
    if (!conversation) continue;
    for (const message of Array.isArray(conversation.messages) ? conversation.messages : []) {
      if (!message || message.hidden === true || message.role !== 'user') continue;
      const clean = sanitizeMemoryText(message.content);
      if (clean === '') continue;
      for (const part of clean.split(/[.!?\n]+/)) {
        const sentence = part.trim();
        if (sentence === '' || sentence.length < MIN_HIGHLIGHT_LENGTH) continue;
        const key = sentence.toLowerCase();
        if (seen.has(key)) continue;
        if (!MEMORY_HIGHLIGHT_PATTERNS.some((re) => re.test(sentence))) continue;
        seen.add(key);
        highlights.push(truncateMemoryText(sentence, MAX_HIGHLIGHT_LENGTH));
      }
    }
  }
  return highlights.slice(0, MEMORY_CONTEXT_CONFIG.maxHighlights);
}

function buildMemoryContext() {
  const all = state.memoryConversations;
  if (!Array.isArray(all) || all.length === 0) return '';
  const chosen = all
    .filter((c) => c && c.id !== state.currentConversationId)
    .sort((a, b) => timeValue(b.updated_at) - timeValue(a.updated_at))
    .slice(0, MEMORY_CONTEXT_CONFIG.maxConversations);
  const lines = [];
  const highlights = extractMemoryHighlights(chosen);
  if (highlights.length > 0) {
    lines.push('PROMEMORIA UTENTE:');
    for (const h of highlights) lines.push('• ' + h);
    lines.push('');
  }
  for (const c of chosen) {
    const title = sanitizeMemoryText(c.title) || 'Conversazione precedente';
    const label = c.updated_at ? formatDateTime(c.updated_at) : 'data sconosciuta';
    lines.push('Conversazione "' + title + '" (' + label + ')');
    const visible = (Array.isArray(c.messages) ? c.messages : []).filter((m) => m && m.hidden !== true)
      .slice(-MEMORY_CONTEXT_CONFIG.maxMessagesPerConversation);
    for (const m of visible) {
      const text = truncateMemoryText(sanitizeMemoryText(m.content), MEMORY_CONTEXT_CONFIG.maxCharsPerMessage);
      if (text !== '') lines.push('- ' + (m.role === 'assistant' ? 'Assistente' : 'Utente') + ': ' + text);
    }
    lines.push('');
  }
  return lines.join('\n').trim();
}

function updateMemoryContext() {
  state.memoryContext = buildMemoryContext();
}

