'use strict';
// Page rendering benchmark in WebKitGTK, the app's engine (the real page in the shell's own
// window, bench/webkit_page.js): formatMessage on a 100 KB Markdown answer (target under
// 20 ms per render), redrawing a stored conversation of 500 messages with layout (target
// under 200 ms), the history list of 1,000 and of 10,000 stored conversations (of 50 messages,
// as the store holds them) with layout
// against its floor (the markup the list ends with, read from the page after a render, set
// by one innerHTML assignment, with layout; target: at most 1.15 times the floor), and the
// cost of the list's dates next to the engine's per-call locale formatting. Each figure is
// the min/median/max of 7 rounds (the history's of 61 and 31) after a warm-up round; sides held
// against each other alternate round by round, and their ratio is taken per round. Prints
// each beside its target.
//   node bench/page_render.js [BUILD_DIR]
// It runs itself in a network and mount namespace of its own (loopback only), on an Xvfb
// of its own.
const path = require('node:path');
const { WebKitPage, enterPrivateNamespace } = require('./webkit_page.js');

enterPrivateNamespace();

const ROUNDS = 7;
// The history's rounds: enough for a steady median of the ratio on a shared machine.
const HISTORY_ROUNDS = { 1000: 61, 10000: 31 };

function markdownAnswer(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const block = [
      `## Sezione ${i}`,
      `Un paragrafo con **grassetto**, *corsivo*, \`codice\` e un [link](https://example.com/p/${i}?a=1&b=2).`,
      'Seconda riga dello stesso paragrafo con ~~testo barrato~~ e caratteri <speciali> & "virgolette".',
      '',
      '- primo punto dell\'elenco',
      '- secondo punto con `inline`',
      '  continuazione del punto',
      '',
      '1. passo uno',
      '2. passo due',
      '',
      '```javascript',
      `function f${i}(x) {`,
      '  return x * 2 + "<b>" + \'&\';',
      '}',
      '```',
      '',
      '> una citazione con *enfasi*',
      '',
    ].join('\n') + '\n';
    parts.push(block);
    size += block.length;
  }
  return parts.join('');
}

function median(values) {
  const s = values.slice().sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

const spread = (v, digits = 1) => `min ${Math.min(...v).toFixed(digits)}, median ${median(v).toFixed(digits)}, ` +
  `max ${Math.max(...v).toFixed(digits)}`;
const verdict = (ok) => (ok ? 'met' : 'MISSED');

// In the page: the chat screen in view, as the user sees the history and the messages.
function showChat() {
  document.getElementById('setup-screen').classList.add('hidden');
  document.getElementById('chat-screen').classList.remove('hidden');
  void document.body.offsetHeight;
}

// In the page: the history list of `count` stored conversations drawn by renderHistoryList,
// and its floor: the markup the list ends with (read from the page after a render, so it is
// exactly what the page draws) set by one innerHTML assignment. Both start from an empty
// list and are timed to the end of their layout; they alternate round by round, the first
// round is a warm-up. `same`: every timed render ended with exactly that markup.
function historyRounds({ count, rounds }) {
  // The store's real shape: 50 messages, the preamble and its answer hidden, then turns.
  const storedMessages = (i) => {
    const out = [];
    for (let j = 0; j < 50; j++) {
      out.push({ role: j % 2 ? 'assistant' : 'user', hidden: j < 2, timestamp: null,
        content: (j % 2 ? 'Risposta ' : 'Domanda ') + i + ' ' + 'perché domani riunione caffè '.repeat(1 + (i + j) % 9) });
    }
    return out;
  };
  const conversations = [];
  for (let i = 0; i < count; i++) {
    const at = new Date(Date.UTC(2026, 0, 1) + i * 3600 * 1000).toISOString();
    conversations.push({ id: 'conv-' + i, title: `Conversazione numero ${i} sul tema <${i % 7}>`, created_at: at,
      updated_at: at, model: i % 3 ? 'llama3:8b' : null,
      messages: storedMessages(i) });
  }
  state.memoryConversations = conversations;
  const list = elements.historyList;
  const timed = (draw) => {
    list.innerHTML = '';
    void list.offsetHeight;
    const t0 = performance.now();
    draw();
    void list.offsetHeight;
    return performance.now() - t0;
  };
  timed(renderHistoryList);
  timed(renderHistoryList);
  const final = list.innerHTML;
  let same = true;
  const render = () => {
    const t = timed(renderHistoryList);
    if (list.innerHTML !== final) same = false;
    return t;
  };
  const floor = () => timed(() => { list.innerHTML = final; });
  const ours = [];
  const floors = [];
  for (let run = 0; run <= rounds; run++) {
    let a, b;
    if (run % 2 === 0) {
      a = render();
      b = floor();
    } else {
      b = floor();
      a = render();
    }
    if (run) {
      ours.push(a);
      floors.push(b);
    }
  }
  // The list holds that markup now, whichever side ran last.
  const items = list.querySelectorAll('.history-item').length;
  const drawn = list.querySelectorAll('.history-item:not([data-far])').length;
  state.memoryConversations = [];
  renderHistoryList();
  return { ours, floors, items, drawn, same, bytes: final.length };
}

async function main() {
  const page = await WebKitPage.open(process.argv[2] ? { build: path.resolve(process.argv[2]) } : {});
  try {
    await page.evaluate(showChat);
    const answer = markdownAnswer(100 * 1024);
    const render = await page.evaluate(({ text, rounds }) => {
      const times = [];
      for (let i = 0; i <= rounds * 4; i++) {
        const t0 = performance.now();
        formatMessage(text);
        if (i) times.push(performance.now() - t0);
      }
      return times;
    }, { text: answer, rounds: ROUNDS });

    const conversation = await page.evaluate((rounds) => {
      const entries = [];
      for (let i = 0; i < 500; i++) {
        const user = i % 2 === 0;
        entries.push({ role: user ? 'user' : 'assistant', hidden: false, timestamp: null,
          content: user ? `Domanda numero ${i}: come si fa?` :
            `<think>ragionamento ${i}</think>\nRisposta **${i}** con elenco:\n\n- a\n- b\n\n\`\`\`js\nlet x = ${i};\n\`\`\`` });
      }
      const times = [];
      for (let run = 0; run <= rounds; run++) {
        state.conversation = entries.slice();
        const t0 = performance.now();
        renderConversation();
        void elements.messages.offsetHeight;
        if (run) times.push(performance.now() - t0);
      }
      state.conversation = [];
      renderConversation();
      return times;
    }, ROUNDS);

    const small = await page.evaluate(historyRounds, { count: 1000, rounds: HISTORY_ROUNDS[1000] });
    const large = await page.evaluate(historyRounds, { count: 10000, rounds: HISTORY_ROUNDS[10000] });

    const dates = await page.evaluate((rounds) => {
      // 1,000 dates: the page's made-once formats against a locale call per date, the two
      // alternating after a warm-up round.
      const list = [];
      for (let i = 0; i < 1000; i++) list.push(new Date(Date.UTC(2026, 0, 1) + i * 3600 * 1000).toISOString());
      const timed = (f) => { const t0 = performance.now(); f(); return performance.now() - t0; };
      const withFormats = () => { for (const d of list) formatDateTime(d); };
      const withCalls = () => {
        for (const d of list) {
          const x = new Date(d);
          void (x.toLocaleDateString(PAGE_LOCALE) + ' ' + x.toLocaleTimeString(PAGE_LOCALE, { hour: '2-digit', minute: '2-digit' }));
        }
      };
      const ours = [];
      const perCall = [];
      for (let run = 0; run <= rounds; run++) {
        let a, b;
        if (run % 2 === 0) {
          a = timed(withFormats);
          b = timed(withCalls);
        } else {
          b = timed(withCalls);
          a = timed(withFormats);
        }
        if (run) {
          ours.push(a);
          perCall.push(b);
        }
      }
      return { ours, perCall };
    }, ROUNDS);

    console.log(`page rendering in WebKitGTK (the app's engine), ${ROUNDS} rounds after a warm-up:`);
    const r = median(render);
    console.log(`  formatMessage, ${(answer.length / 1024).toFixed(0)} KB Markdown: ${spread(render, 2)} ms per render ` +
      `(target < 20 ms: ${verdict(r < 20)})`);
    const c = median(conversation);
    console.log(`  renderConversation, 500 stored messages, with layout: ${spread(conversation)} ms ` +
      `(target < 200 ms: ${verdict(c < 200)})`);
    console.log(`  load average ${require("os").loadavg()[0].toFixed(2)}`);
    for (const [label, h] of [['1,000', small], ['10,000', large]]) {
      const rounds = h.ours.length;
      const ratio = h.ours.map((a, i) => a / h.floors[i]);
      console.log(`  renderHistoryList, ${label} stored conversations (${h.items} items, ${h.drawn} drawn, the others ` +
        `kept undrawn until the view comes near), with layout, ${rounds} rounds: ${spread(h.ours)} ms; its floor, ` +
        `the same final markup (${(h.bytes / 1024).toFixed(0)} K characters${h.same ? '' : ', NOT the markup every render ended with'}) ` +
        `by one innerHTML, with layout: ${spread(h.floors)} ms; render/floor per round: ${spread(ratio, 2)} ` +
        `(target at most 1.15: ${verdict(h.same && median(ratio) <= 1.15)})`);
    }
    console.log(`  their dates, 1,000: ${spread(dates.ours, 2)} ms with the page's formats, ${spread(dates.perCall, 2)} ms ` +
      `with toLocaleDateString/toLocaleTimeString per date; ratio per-call/formats per round: ` +
      `${spread(dates.perCall.map((b, i) => b / dates.ours[i]))}`);
  } finally {
    await page.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
