// ---------------------------------------------------------------------------
// Message format: the Markdown subset of answers and notices
// ---------------------------------------------------------------------------

function formatMessage(text) {
  if (text === null || text === undefined || text === '') return '';
  const lines = String(text).replace(/\r\n/g, '\n').split('\n');
  const out = [];
  let inCode = false;
  let codeLang = '';
  let codeLines = [];
  let list = null;
  let listEnded = false;
  let paragraph = [];

  const emitParagraph = () => {
    if (paragraph.length > 0) out.push('<p>' + paragraph.join('<br>') + '</p>');
    paragraph = [];
  };
  const emitList = () => {
    if (list) {
      out.push('<' + list.kind + '>' + list.items.map((item) => '<li>' + item + '</li>').join('') + '</' + list.kind + '>');
    }
    list = null;
    listEnded = false;
  };
  const emitCode = () => {
    out.push('<pre><code' + (codeLang ? ' class="language-' + codeLang + '"' : '') + '>' + codeLines.join('\n') + '</code></pre>');
    inCode = false;
    codeLang = '';
    codeLines = [];
  };
  const closeBlock = () => {
    if (listEnded) emitList();
    emitParagraph();
    emitList();
  };
  const inline = (s) => applyInlineFormatting(escapeHtml(s));

  for (const raw of lines) {
    const line = raw.replace(/\t/g, '    ');
    const trimmed = line.trim();
    let m;
    if (trimmed.startsWith('```')) {
      if (inCode) {
        emitCode();
      } else {
        emitParagraph();
        emitList();
        inCode = true;
        codeLines = [];
        codeLang = trimmed.slice(3).trim().toLowerCase().replace(/[^a-z0-9+#._-]/g, '');
      }
    } else if (inCode) {
      codeLines.push(escapeHtml(line));
    } else if (trimmed === '') {
      emitParagraph();
      if (list) listEnded = true;
    } else if (list && /^\s{2,}\S/.test(raw)) {
      listEnded = false;
      list.items[list.items.length - 1] += '<br>' + inline(trimmed);
    } else if ((m = /^(#{1,6})\s+(.+)$/.exec(trimmed))) {
      closeBlock();
      const level = m[1].length;
      out.push('<h' + level + '>' + inline(m[2].trim()) + '</h' + level + '>');
    } else if (/^(?:-{3,}|\*{3,}|_{3,})$/.test(trimmed)) {
      closeBlock();
      out.push('<hr>');
    } else if (trimmed.startsWith('>')) {
      closeBlock();
      out.push('<blockquote>' + inline(trimmed.slice(1).replace(/^\s/, '')) + '</blockquote>');
    } else if ((m = /^[-*+]\s+(.+)$/.exec(trimmed)) || (m = /^\d+[.)]\s+(.+)$/.exec(trimmed))) {
      const kind = /^[-*+]/.test(trimmed) ? 'ul' : 'ol';
      emitParagraph();
      listEnded = false;
      if (!list || list.kind !== kind) {
        emitList();
        list = { kind, items: [] };
      }
      list.items.push(inline(m[1]));
    } else {
      // A plain line closes an open list, so paragraphs and lists keep their order.
      if (list) emitList();
      paragraph.push(inline(line));
    }
  }
  if (inCode) emitCode();
  emitParagraph();
  emitList();
  return out.join('');
}

// Placeholders are private-use characters; any such character in the input is turned
// into its character reference first, so the input cannot forge one.
const PH_OPEN = '\uE000';
const PH_CLOSE = '\uE001';
const PH_PATTERN = /\uE000([CEL])(\d+)\uE001/g;

function neutralizePlaceholderChars(html) {
  return html.replace(/[\uE000\uE001]/g, (c) => '&#' + c.charCodeAt(0) + ';');
}

function applyInlineFormatting(text) {
  if (text === null || text === undefined || text === '') return '';
  // Most lines hold none of the marks: skip the passes for them.
  if (!/[`\\[*~\uE000\uE001]/.test(text)) return String(text);
  let s = neutralizePlaceholderChars(String(text));
  const codes = [];
  const escapes = [];
  const links = [];
  const put = (kind, store, value) => { store.push(value); return PH_OPEN + kind + (store.length - 1) + PH_CLOSE; };

  s = s.replace(/`([^`]+)`/g, (_, code) => put('C', codes, code));
  s = s.replace(/\\([*_~`\\])/g, (_, c) => put('E', escapes, c));

  // Placeholders inside an address go back to the text the model wrote.
  const sourceText = (value) => value.replace(PH_PATTERN, (whole, kind, n) => {
    if (kind === 'C') return '`' + codes[Number(n)] + '`';
    if (kind === 'E') return '\\' + escapes[Number(n)];
    return whole;
  });
  const emphasis = (value) => value
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/~~([^~]+)~~/g, '<del>$1</del>')
    .replace(/\*([^*]+)\*/g, '<em>$1</em>');

  s = replaceMarkdownLinks(s, (whole, label, address) => {
    const target = decodeHtmlEntities(sourceText(address).trim());
    if (!/^(?:https?|mailto):/i.test(target)) return whole;
    const href = neutralizePlaceholderChars(escapeHtml(target));
    const inner = label.trim() === '' ? href : emphasis(label);
    return put('L', links, '<a href="' + href + '" target="_blank" rel="noopener noreferrer">' + inner + '</a>');
  });

  s = emphasis(s);

  // One pass puts everything back; a link's own markup holds only escapes and code spans.
  const restore = (value) => value.replace(PH_PATTERN, (whole, kind, n) => {
    if (kind === 'L') return restore(links[Number(n)]);
    if (kind === 'E') return escapeHtml(escapes[Number(n)]);
    return '<code>' + codes[Number(n)] + '</code>';
  });
  return restore(s);
}

// Every "[label](address)" of the text, left to right, replaced by `render(whole, label,
// address)`: a label of one or more characters other than "]", an address of one or more
// other than ")". Scanned by hand, since a regular expression would rescan the rest of the
// text from every "[" (quadratic on long runs of "[" or "[a]("). The next "]" and the next
// ")" are looked up once and kept while they lie ahead.
function replaceMarkdownLinks(text, render) {
  const pieces = [];
  let copied = 0;
  let close = -2;
  let paren = -2;
  let open = text.indexOf('[');
  while (open !== -1) {
    if (close < open + 1) {
      close = text.indexOf(']', open + 1);
      if (close === -1) break;
    }
    let end = -1;
    if (close > open + 1 && text.charCodeAt(close + 1) === 40 /* ( */) {
      if (paren < close + 2) {
        paren = text.indexOf(')', close + 2);
        if (paren === -1) break;
      }
      if (paren > close + 2) end = paren;
    }
    if (end === -1) {
      open = text.indexOf('[', open + 1);
      continue;
    }
    pieces.push(text.slice(copied, open),
      render(text.slice(open, end + 1), text.slice(open + 1, close), text.slice(close + 2, end)));
    copied = end + 1;
    open = text.indexOf('[', copied);
  }
  if (copied === 0) return text;
  pieces.push(text.slice(copied));
  return pieces.join('');
}

const NAMED_ENTITIES = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: '\'', nbsp: '\u00A0', copy: '©', reg: '®', trade: '™',
  hellip: '…', ndash: '–', mdash: '—', lsquo: '‘', rsquo: '’', ldquo: '“', rdquo: '”', laquo: '«', raquo: '»',
  euro: '€', deg: '°', middot: '·', times: '×', divide: '÷', plusmn: '±', sect: '§', para: '¶', bull: '•',
  agrave: 'à', egrave: 'è', eacute: 'é', igrave: 'ì', ograve: 'ò', ugrave: 'ù', Agrave: 'À', Egrave: 'È',
  Eacute: 'É', Igrave: 'Ì', Ograve: 'Ò', Ugrave: 'Ù', ccedil: 'ç', ntilde: 'ñ', uuml: 'ü', ouml: 'ö', auml: 'ä',
};

function decodeHtmlEntities(text) {
  return String(text).replace(/&(#[xX][0-9a-fA-F]+|#\d+|[A-Za-z][A-Za-z0-9]*);/g, (whole, body) => {
    if (body[0] === '#') {
      const code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      if (!Number.isFinite(code) || code < 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
      return String.fromCodePoint(code);
    }
    if (Object.prototype.hasOwnProperty.call(NAMED_ENTITIES, body)) return NAMED_ENTITIES[body];
    return decodeNamedReference(whole);
  });
}

// Any other named reference of HTML, through the web view's own parser: a detached text
// area reads its content as text, and `whole` is only "&name;", so no markup can form.
function decodeNamedReference(whole) {
  try {
    const area = document.createElement('textarea');
    area.innerHTML = whole;
    const value = area.value;
    return typeof value === 'string' && value !== '' ? value : whole;
  } catch (_) {
    return whole;
  }
}
