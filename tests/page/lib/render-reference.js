'use strict';
// The renderer's earlier, regular-expression form: the same rules, but quadratic on some
// texts. The differential tests hold the page's renderer to it byte for byte, on texts
// small enough for it. escapeHtml and decodeHtmlEntities come from the page.
function referenceRenderer({ escapeHtml, decodeHtmlEntities }) {
  const THINK_TAG_REGEX = /<think>([\s\S]*?)<\/think>/gi;

  function splitVisibleContentAndReasoning(content) {
    if (typeof content !== 'string' || content === '') {
      return { visible: content === null || content === undefined ? '' : content, reasoningBlocks: [] };
    }
    const reasoningBlocks = [];
    const rest = content.replace(THINK_TAG_REGEX, (_, inner) => {
      const block = inner.trim();
      if (block !== '') reasoningBlocks.push(block);
      return '';
    });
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

    s = s.replace(/\[([^\]]+)\]\(([^)]+)\)/g, (whole, label, address) => {
      const target = decodeHtmlEntities(sourceText(address).trim());
      if (!/^(?:https?|mailto):/i.test(target)) return whole;
      const href = neutralizePlaceholderChars(escapeHtml(target));
      const inner = label.trim() === '' ? href : emphasis(label);
      return put('L', links, '<a href="' + href + '" target="_blank" rel="noopener noreferrer">' + inner + '</a>');
    });

    s = emphasis(s);

    const restore = (value, kind, fn) => value.replace(PH_PATTERN, (whole, k, n) => (k === kind ? fn(Number(n)) : whole));
    s = restore(s, 'L', (n) => links[n]);
    s = restore(s, 'E', (n) => escapeHtml(escapes[n]));
    s = restore(s, 'C', (n) => '<code>' + codes[n] + '</code>');
    return s;
  }

  return { formatMessage, applyInlineFormatting, splitVisibleContentAndReasoning };
}

module.exports = { referenceRenderer };
