// ---------------------------------------------------------------------------
// Confirmation text
// ---------------------------------------------------------------------------

// The confirmation shows what will run, not what it looks like: characters that draw
// nothing or only blank space are written as escapes, and a long run of blanks is written
// as its count, so nothing can push the rest of a command out of the box.
const BLANK_LOOKING = /^(?:[\p{Cc}\p{Cf}\p{Cs}\p{Co}\p{Cn}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}\u2800\u{1D159}]|(?! )\p{Zs})$/u;
const JSON_SHORT_ESCAPES = { '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t' };
// A run of blanks that shows longer than this would take a line of the box or more.
const BLANK_RUN_LIMIT = 40;
const BLANK_GROUP_LIMIT = 12;
const BLANK_RUN_KINDS = 3;

function codePointEscape(code) {
  return code > 0xFFFF ? '\\u{' + code.toString(16) + '}' : '\\u' + code.toString(16).padStart(4, '0');
}

// How a blank is shown (a space as itself, the others escaped), or null for any other
// character; worked out once per character.
const blankShownCache = new Map();

function blankShown(code) {
  if (code > 0x20 && code < 0x7F) return null;
  let shown = blankShownCache.get(code);
  if (shown === undefined) {
    const c = String.fromCodePoint(code);
    if (c === ' ') shown = ' ';
    else if (JSON_SHORT_ESCAPES[c]) shown = JSON_SHORT_ESCAPES[c];
    else if (BLANK_LOOKING.test(c)) shown = codePointEscape(code);
    else shown = null;
    blankShownCache.set(code, shown);
  }
  return shown;
}

function countedBlank(shown, count) {
  return shown === ' ' ? count + (count === 1 ? ' spazio' : ' spazi') : count + ' × ' + shown;
}

function blankGroupText(group) {
  return group.shown.length * group.count <= BLANK_GROUP_LIMIT
    ? group.shown.repeat(group.count) : '«' + countedBlank(group.shown, group.count) + '»';
}

// A run of blanks too long to show as it is, held in bounded memory however long it is:
// its groups of one repeated character while they stay short, else the count of each kind.
class BlankRun {
  constructor() {
    this.count = 0;
    this.groups = [];
    this.groupedLength = 0;
    this.kinds = [];
    this.rest = 0;
  }

  // `times` copies of one blank, shown as `shown`.
  add(shown, times) {
    this.count += times;
    if (this.groups !== null) {
      const last = this.groups[this.groups.length - 1];
      if (last && last.shown === shown) {
        this.groupedLength -= blankGroupText(last).length;
        last.count += times;
        this.groupedLength += blankGroupText(last).length;
      } else {
        const group = { shown, count: times };
        this.groups.push(group);
        this.groupedLength += blankGroupText(group).length;
      }
      if (this.groupedLength > 2 * BLANK_RUN_LIMIT) this.groups = null;
    }
    const kind = this.kinds.find((k) => k.shown === shown);
    if (kind) kind.count += times;
    else if (this.kinds.length < BLANK_RUN_KINDS) this.kinds.push({ shown, count: times });
    else this.rest += times;
  }

  text() {
    if (this.groups !== null) return this.groups.map(blankGroupText).join('');
    const listed = this.kinds.map((k) => countedBlank(k.shown, k.count));
    if (this.rest > 0) listed.push('altri ' + this.rest);
    return '«' + this.count + ' caratteri vuoti: ' + listed.join(', ') + '»';
  }
}

// A text for the confirmation; `quoted` writes it as a JSON string (quotes, `"` and `\`
// escaped).
function confirmText(text, quoted) {
  const source = String(text);
  const escapedAt = (at) => quoted && (source.charCodeAt(at) === 0x22 || source.charCodeAt(at) === 0x5C);
  let out = '';
  let plainFrom = 0;
  let i = 0;
  while (i < source.length) {
    const code = source.codePointAt(i);
    if (escapedAt(i)) {
      out += source.slice(plainFrom, i) + '\\' + source[i];
      i += 1;
      plainFrom = i;
      continue;
    }
    if (blankShown(code) === null) {
      i += code > 0xFFFF ? 2 : 1;
      continue;
    }
    out += source.slice(plainFrom, i);
    // The whole run of blanks, in groups of one repeated character; short runs as they are.
    let literal = '';
    const groups = [];
    let run = null;
    while (i < source.length && !escapedAt(i)) {
      const blank = source.codePointAt(i);
      const shown = blankShown(blank);
      if (shown === null) break;
      const units = blank > 0xFFFF ? 2 : 1;
      let times = 1;
      while (source.codePointAt(i + times * units) === blank) times += 1;
      i += times * units;
      if (run === null && literal.length + shown.length * times <= BLANK_RUN_LIMIT) {
        literal += shown.repeat(times);
        groups.push([shown, times]);
        continue;
      }
      if (run === null) {
        run = new BlankRun();
        for (const [s, n] of groups) run.add(s, n);
      }
      run.add(shown, times);
    }
    out += run === null ? literal : run.text();
    plainFrom = i;
  }
  out += source.slice(plainFrom);
  return quoted ? '"' + out + '"' : out;
}

// Compact JSON as JSON.stringify writes it, with every text passed through confirmText.
function confirmValue(value) {
  if (typeof value === 'string') return confirmText(value, true);
  if (Array.isArray(value)) return '[' + value.map((v) => (v === undefined ? 'null' : confirmValue(v))).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    return '{' + Object.keys(value).filter((k) => value[k] !== undefined)
      .map((k) => confirmText(k, true) + ':' + confirmValue(value[k])).join(',') + '}';
  }
  const json = JSON.stringify(value);
  return json === undefined ? 'null' : json;
}

// A password typed for the connection is not shown; that there is one is.
function confirmParameter(toolName, key, value) {
  if (toolName === 'sql_connect' && key === 'password' && value !== null && value !== '') return '******** (nascosta)';
  return confirmValue(value);
}

// The file a write would replace or create. It comes last in the text, after the call's own
// parameters (which show the path as the model wrote it), but stands above them in the box,
// outside their scrolling part, so no parameter can push it out of sight.
function writeTargetHtml(target) {
  let line = '<div class="confirm-target"><strong>Percorso completo:</strong> ';
  if (typeof target.path !== 'string') return line + escapeHtml('non disponibile (' + confirmText(target.error, false) + ')') + '</div>';
  line += escapeHtml(confirmText(target.path, false));
  return line + (target.replaces === true ? ' (sostituisce un file esistente)' : '') + '</div>';
}

function confirmDetailsHtml(toolCall, target) {
  const tool = '<strong>Tool:</strong> ' + escapeHtml(confirmText(toolCall.tool_name, false));
  let html = '<strong>Parametri:</strong>';
  const params = toolCall.parameters && typeof toolCall.parameters === 'object' ? toolCall.parameters : {};
  const lines = Object.keys(params).map((key) =>
    escapeHtml(confirmText(key, false)) + ': ' + escapeHtml(confirmParameter(toolCall.tool_name, key, params[key])));
  if (lines.length > 0) html += '<br>' + lines.join('<br>');
  if (!target) return tool + '<br>' + html;
  return '<div>' + tool + '</div><div class="confirm-parameters">' + html + '</div>' + writeTargetHtml(target);
}
