// ---------------------------------------------------------------------------
// Message rendering
// ---------------------------------------------------------------------------

const THINK_TAG_REGEX = /<think>([\s\S]*?)<\/think>/gi;

function addMessage(role, content, time = null) {
  const box = elements.messages;
  const placeholder = box.querySelector('.empty-state');
  if (placeholder) placeholder.remove();

  const message = document.createElement('div');
  message.className = 'message ' + role;
  const bubble = document.createElement('div');
  bubble.className = 'message-bubble';
  const text = typeof content === 'string' ? content : (content === null || content === undefined ? '' : String(content));

  if (role === 'assistant') {
    const split = splitVisibleContentAndReasoning(text);
    bubble.innerHTML = formatMessage(split.visible);
    if (split.reasoningBlocks.length > 0) {
      const details = document.createElement('details');
      details.className = 'think-block';
      const summary = document.createElement('summary');
      summary.textContent = 'Mostra ragionamento del modello';
      const body = document.createElement('div');
      body.className = 'think-content';
      body.innerHTML = formatMessage(split.reasoningBlocks.join('\n\n'));
      details.appendChild(summary);
      details.appendChild(body);
      details.addEventListener('toggle', () => {
        summary.textContent = details.open ? 'Nascondi ragionamento del modello' : 'Mostra ragionamento del modello';
      });
      bubble.appendChild(details);
    }
  } else if (role === 'user') {
    bubble.innerHTML = escapeHtml(text).replace(/\n/g, '<br>');
  } else {
    bubble.innerHTML = formatMessage(text);
  }
  if (role !== 'user') revealLinkTargets(bubble);
  message.appendChild(bubble);

  if (time !== null && time !== undefined && time !== '') {
    const stamp = document.createElement('div');
    stamp.className = 'message-timestamp';
    stamp.textContent = String(time);
    message.appendChild(stamp);
  }
  box.appendChild(message);
  if (!deferScroll) scrollToBottom();
  return message;
}

// A click opens what the engine made of the link's address (the shell reads `href`), so
// that is what the user is shown: on hover, and beside a label that reads as another address.
function revealLinkTargets(root) {
  for (const link of root.querySelectorAll('a[href]')) {
    const target = link.href;
    const shown = readableAddress(target);
    link.title = tooltipLines(shown.length > LINK_TITLE_LIMIT ? shown.slice(0, LINK_TITLE_LIMIT) + '…' : shown);
    if (labelHidesTarget(link.textContent, target)) link.append(' (apre ' + shown + ')');
  }
}

// A tooltip of a few lines: the host and the start of the address.
const LINK_TITLE_LIMIT = 300;
const TOOLTIP_LINE = 60;

// The desktop wraps a tooltip only where a line may break, and a long address may have no
// such place: a zero-width space every line's length gives it some.
function tooltipLines(text) {
  let out = '';
  for (let at = 0; at < text.length; at += TOOLTIP_LINE) out += (at > 0 ? '\u200b' : '') + text.slice(at, at + TOOLTIP_LINE);
  return out;
}

// An address the engine could not parse keeps what it was written with; anything but
// printable ASCII in it is shown as an escape, so that nothing reorders or hides a part.
function readableAddress(address) {
  if (!/[^\x20-\x7e]/.test(address)) return address;
  return Array.from(address, (c) => (/[\x20-\x7e]/.test(c) ? c : '\\u{' + c.codePointAt(0).toString(16) + '}')).join('');
}

const LABEL_TRAILING = new Set(Array.from(')>]}"\'»”’.,;:!?'));

// The addresses a browser would take one word of a label for, or null when it reads as none.
// Only scans of the word itself, so a long label costs its length.
function labelAddressForms(word) {
  const slashes = word.indexOf('://');
  let piece;
  if (slashes >= 0) {
    let start = slashes;
    while (start > 0 && /[a-z0-9+.-]/i.test(word[start - 1])) start -= 1;
    while (start < slashes && !/[a-z]/i.test(word[start])) start += 1;
    piece = word.slice(start);
  } else {
    const from = word.search(/[\p{L}\p{N}]/u);
    if (from < 0) return null;
    piece = word.slice(from);
  }
  let end = piece.length;
  while (end > 0 && LABEL_TRAILING.has(piece[end - 1])) end -= 1;
  piece = piece.slice(0, end);
  if (slashes >= 0 || /^(?:mailto|tel):/i.test(piece)) return [piece];
  const at = piece.lastIndexOf('@');
  const host = piece.slice(at + 1).split(/[/?#:]/)[0];
  const tld = host.slice(host.lastIndexOf('.') + 1);
  const hostLike = /^\d{1,3}(?:\.\d{1,3}){3}$/.test(host) || (/[\p{L}\p{N}]\.[\p{L}\p{N}]/u.test(host) && /\p{L}/u.test(tld));
  if (!hostLike) return null;
  return at >= 0 ? ['mailto:' + piece] : ['https://' + piece, 'http://' + piece];
}

// The host as written, before the engine turns letters past ASCII into their ASCII form.
function writtenHost(form) {
  return form.replace(/^[a-z][a-z0-9+.-]*:(?:\/\/)?/i, '').split(/[/?#\\]/)[0].replace(/^.*@/, '');
}

// True when some word of the label reads as an address other than the target. A form that
// writes its host with letters past ASCII never counts as the target: such a host can look
// like another one.
function labelHidesTarget(label, target) {
  for (const word of String(label).split(/[\s()<>[\]{}"'«»“”‘’]+/u)) {
    if (word === '') continue;
    const forms = labelAddressForms(word);
    if (forms === null) continue;
    const same = forms.some((form) => {
      if (/[^\x21-\x7e]/.test(writtenHost(form))) return false;
      try {
        return new URL(form).href === target;
      } catch (_) {
        return false;
      }
    });
    if (!same) return true;
  }
  return false;
}

function splitVisibleContentAndReasoning(content) {
  if (typeof content !== 'string' || content === '') {
    return { visible: content === null || content === undefined ? '' : content, reasoningBlocks: [] };
  }
  const reasoningBlocks = [];
  // An opening tag with no closing one after it makes the pattern scan to the end of the
  // text, from every such opening: the text after the last closing tag, where no block can
  // start, stays out of its reach.
  const closing = /<\/think>/gi;
  let end = 0;
  while (closing.exec(content)) end = closing.lastIndex;
  const rest = content.slice(0, end).replace(THINK_TAG_REGEX, (_, inner) => {
    const block = inner.trim();
    if (block !== '') reasoningBlocks.push(block);
    return '';
  }) + content.slice(end);
  const visible = rest.replace(/\n{3,}/g, '\n\n').trim();
  return { visible, reasoningBlocks };
}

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

function escapeHtml(text) {
  return String(text === null || text === undefined ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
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

function getTimestamp() {
  return TIME_FORMAT.format(new Date());
}

function addLoadingIndicator() {
  const indicator = document.createElement('div');
  indicator.id = 'chat-loading';
  indicator.className = 'loading-indicator';
  indicator.innerHTML = '<div class="spinner"></div><span>Sto pensando...</span>';
  elements.messages.appendChild(indicator);
  scrollToBottom();
}

function removeLoadingIndicator() {
  const indicator = document.getElementById('chat-loading');
  if (indicator) indicator.remove();
}

