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

