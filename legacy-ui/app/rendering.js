// ---------------------------------------------------------------------------
// Message rendering
// ---------------------------------------------------------------------------

const THINK_TAG_REGEX = /<think>([\s\S]*?)<\/think>/gi;

// While a whole conversation is redrawn, bubbles scroll once at the end, not one by one
// (reading the scroll height after every append forces a layout each time).
let deferScroll = false;

function scrollToBottom() {
  const box = elements.messages;
  if (box) box.scrollTop = box.scrollHeight;
}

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

const LABEL_TRAILING = new Set(Array.from(')>]}"\'»”’.,;:!?\u3002\uFF0E\uFF61'));
// The full stops a host may be written with; the engine reads each as ".".
const HOST_STOPS = /[.\u3002\uFF0E\uFF61]/;
// Schemes whose address has a host, also when written without "//" ("https:e.it",
// "http:/e.it", "https:\\e.it" all open e.it).
const HOST_SCHEMES = new Set(['http:', 'https:', 'ws:', 'wss:', 'ftp:']);
// Letters, digits, "+", "." and "-", by code.
function isSchemeChar(code) {
  return isAsciiLetter(code) || (code >= 0x30 && code <= 0x39) || code === 0x2B || code === 0x2E || code === 0x2D;
}

function isAsciiLetter(code) {
  return (code | 0x20) >= 0x61 && (code | 0x20) <= 0x7A;
}

// Where a word writes a scheme the engine would take: any scheme followed by "//", a scheme
// with a host followed by anything, "mailto:" or "tel:"; -1 for none. The walk back from
// each colon stops at the one before, so a long word costs its length.
function labelSchemeStart(word) {
  for (let colon = word.indexOf(':'); colon >= 0; colon = word.indexOf(':', colon + 1)) {
    let start = colon;
    while (start > 0 && isSchemeChar(word.charCodeAt(start - 1))) start -= 1;
    while (start < colon && !isAsciiLetter(word.charCodeAt(start))) start += 1;
    if (start === colon) continue;
    if (word.startsWith('//', colon + 1)) return start;
    const scheme = colon - start <= 6 ? word.slice(start, colon + 1).toLowerCase() : '';
    if (HOST_SCHEMES.has(scheme) || scheme === 'mailto:' || scheme === 'tel:') return start;
  }
  return -1;
}

// The host as written, before the engine maps its letters and full stops.
function writtenHost(form) {
  return form.replace(/^[a-z][a-z0-9+.-]*:[/\\]*/i, '').split(/[/?#\\]/)[0].replace(/^.*@/, '');
}

// What a browser would open for one word of a label, or null when it reads as no address:
// `href` as the engine writes it, `host` the engine's host for an address with one (null
// for mail, telephone and other schemes) and `written` the host as the word writes it.
// Only scans of the word itself and a few parses, so a long label costs its length.
function labelAddress(word) {
  const schemeAt = labelSchemeStart(word);
  const from = schemeAt >= 0 ? schemeAt : word.search(/[\p{L}\p{N}]/u);
  if (from < 0) return null;
  let end = word.length;
  while (end > from && LABEL_TRAILING.has(word[end - 1])) end -= 1;
  const piece = word.slice(from, end);
  if (schemeAt >= 0) {
    let url;
    try {
      url = new URL(piece);
    } catch (_) {
      // Written as an address the engine cannot read: another address all the same.
      return piece.includes('://') ? { href: piece, host: null, written: writtenHost(piece) } : null;
    }
    return { href: url.href, host: HOST_SCHEMES.has(url.protocol) ? url.hostname : null, written: writtenHost(piece) };
  }
  const at = piece.lastIndexOf('@');
  const written = piece.slice(at + 1).split(/[/?#\\:]/)[0];
  if (!HOST_STOPS.test(written)) return null;
  let host;
  let href;
  try {
    host = new URL('https://' + written).hostname;
    href = new URL((at >= 0 ? 'mailto:' : 'https://') + piece).href;
  } catch (_) {
    return null;
  }
  // A name whose last label has a letter, or an IPv4 address written whole: "3.12" reads
  // as no address, though the engine would make one of it.
  const parts = written.split(HOST_STOPS);
  const hostLike = /^\d+\.\d+\.\d+\.\d+$/.test(host)
    ? parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p))
    : /[a-z0-9]\.[a-z0-9]/.test(host) && /[a-z]/.test(host.slice(host.lastIndexOf('.') + 1));
  if (!hostLike) return null;
  return { href, host: at >= 0 ? null : host, written };
}

// Whether a label's address leads to the target's site: the same host, or a domain the
// target's host lies under ("ansa.it" for www.ansa.it); the path does not count. A host
// written with letters past ASCII that the engine turns into another form can look like
// another one, so it never counts as the target. Mail and other schemes: the same address.
function labelLeadsToTarget(address, target, targetHost) {
  if (address.host === null || targetHost === null) return address.href === target;
  if (/[^\x21-\x7e]/.test(address.written) && address.host.split('.').some((l) => l.startsWith('xn--'))) return false;
  if (address.host === targetHost) return true;
  const named = !/^[\d.]+$/.test(address.host) && !address.host.startsWith('[');
  return named && targetHost.endsWith('.' + address.host);
}

// True when some word of the label reads as an address that does not lead to the target.
function labelHidesTarget(label, target) {
  let targetHost = null;
  try {
    const url = new URL(target);
    if (HOST_SCHEMES.has(url.protocol)) targetHost = url.hostname;
  } catch (_) {
    // A target the engine cannot read has no host any label could name.
  }
  for (const word of String(label).split(/[\s()<>[\]{}"'«»“”‘’]+/u)) {
    if (word === '') continue;
    const address = labelAddress(word);
    if (address !== null && !labelLeadsToTarget(address, target, targetHost)) return true;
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

