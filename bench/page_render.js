'use strict';
// Page rendering benchmark in WebKitGTK, the app's engine (the real page in the shell's own
// window, bench/webkit_page.js): formatMessage on a 100 KB Markdown answer (target under
// 20 ms per render), redrawing a stored conversation of 500 messages with layout (target
// under 200 ms), the history list of 1,000 stored conversations with layout (target at most
// 100 ms) and of 10,000 (target: linear, at most ten times the 1,000 figure), and the cost
// of the list's dates next to the engine's per-call locale formatting. Each figure is the
// min/median/max of 7 rounds after a warm-up round; prints each beside its target.
//   node bench/page_render.js [BUILD_DIR]
// It runs itself in a network and mount namespace of its own (loopback only), on an Xvfb
// of its own.
const path = require('node:path');
const { WebKitPage, enterPrivateNamespace } = require('./webkit_page.js');

enterPrivateNamespace();

const ROUNDS = 7;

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

// In the page: `rounds` + 1 redraws of the history list of `count` stored conversations,
// each from an empty list and timed to the end of its layout; the first is left out.
function historyRounds({ count, rounds }) {
  const conversations = [];
  for (let i = 0; i < count; i++) {
    const at = new Date(Date.UTC(2026, 0, 1) + i * 3600 * 1000).toISOString();
    conversations.push({ id: 'conv-' + i, title: `Conversazione numero ${i} sul tema <${i % 7}>`, created_at: at,
      updated_at: at, model: i % 3 ? 'llama3:8b' : null,
      messages: [{ role: 'user', content: 'Domanda ' + i, hidden: false, timestamp: null },
        { role: 'assistant', content: 'Risposta ' + i, hidden: false, timestamp: null }] });
  }
  state.memoryConversations = conversations;
  const list = elements.historyList;
  const times = [];
  for (let run = 0; run <= rounds; run++) {
    list.innerHTML = '';
    void list.offsetHeight;
    const t0 = performance.now();
    renderHistoryList();
    void list.offsetHeight;
    const t = performance.now() - t0;
    if (run) times.push(t);
  }
  const items = list.querySelectorAll('.history-item').length;
  state.memoryConversations = [];
  renderHistoryList();
  return { times, items };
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

    const small = await page.evaluate(historyRounds, { count: 1000, rounds: ROUNDS });
    const large = await page.evaluate(historyRounds, { count: 10000, rounds: ROUNDS });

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
    const h = median(small.times);
    console.log(`  renderHistoryList, 1,000 stored conversations (${small.items} items), with layout: ` +
      `${spread(small.times)} ms (target at most 100 ms: ${verdict(h <= 100)})`);
    const hl = median(large.times);
    const growth = hl / h;
    console.log(`  renderHistoryList, 10,000 stored conversations (${large.items} items), with layout: ` +
      `${spread(large.times)} ms, ${growth.toFixed(1)} times the 1,000 figure ` +
      `(target: linear, at most 10 times: ${verdict(growth <= 10)})`);
    console.log(`  their dates, 1,000: ${spread(dates.ours, 2)} ms with the page's formats, ${spread(dates.perCall, 2)} ms ` +
      `with toLocaleDateString/toLocaleTimeString per date; ratio per-call/formats per round: ` +
      `${spread(dates.perCall.map((b, i) => b / dates.ours[i]))}`);
  } finally {
    await page.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
