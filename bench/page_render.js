'use strict';
// Page rendering benchmark in Debian's Chromium: formatMessage on a 100 KB Markdown answer
// (target under 20 ms per render), redrawing a stored conversation of 500 messages
// (target under 200 ms), and the history list of 1,000 stored conversations with the cost
// of their dates next to the browser's per-call locale formatting. Prints the figures.
//   node bench/page_render.js        (run it inside a network namespace, like the tests)
const path = require('node:path');
process.env.CORVANE_SOURCE = process.env.CORVANE_SOURCE || path.resolve(__dirname, '..');
const { PageSession, TestBridge } = require('../tests/page/lib/harness.js');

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

async function main() {
  const session = await new PageSession().start();
  try {
    const page = await session.open(new TestBridge());
    const answer = markdownAnswer(100 * 1024);
    const render = await page.evaluate((text) => {
      const times = [];
      formatMessage(text);
      for (let i = 0; i < 30; i++) {
        const t0 = performance.now();
        formatMessage(text);
        times.push(performance.now() - t0);
      }
      return times;
    }, answer);

    const conversation = await page.evaluate(() => {
      const entries = [];
      for (let i = 0; i < 500; i++) {
        const user = i % 2 === 0;
        entries.push({ role: user ? 'user' : 'assistant', hidden: false, timestamp: null,
          content: user ? `Domanda numero ${i}: come si fa?` :
            `<think>ragionamento ${i}</think>\nRisposta **${i}** con elenco:\n\n- a\n- b\n\n\`\`\`js\nlet x = ${i};\n\`\`\`` });
      }
      document.getElementById('setup-screen').classList.add('hidden');
      document.getElementById('chat-screen').classList.remove('hidden');
      const times = [];
      for (let run = 0; run < 7; run++) {
        state.conversation = entries.slice();
        const t0 = performance.now();
        renderConversation();
        void elements.messages.offsetHeight;
        times.push(performance.now() - t0);
      }
      return times;
    });

    const history = await page.evaluate(() => {
      const conversations = [];
      for (let i = 0; i < 1000; i++) {
        const at = new Date(Date.UTC(2026, 0, 1) + i * 3600 * 1000).toISOString();
        conversations.push({ id: 'conv-' + i, title: `Conversazione numero ${i} sul tema <${i % 7}>`, created_at: at,
          updated_at: at, model: i % 3 ? 'llama3:8b' : null,
          messages: [{ role: 'user', content: 'Domanda ' + i, hidden: false, timestamp: null },
            { role: 'assistant', content: 'Risposta ' + i, hidden: false, timestamp: null }] });
      }
      state.memoryConversations = conversations;
      const list = [];
      const laidOut = [];
      for (let run = 0; run < 7; run++) {
        let t0 = performance.now();
        renderHistoryList();
        list.push(performance.now() - t0);
        t0 = performance.now();
        renderHistoryList();
        void elements.historyList.offsetHeight;
        laidOut.push(performance.now() - t0);
      }
      // The same 1,000 dates: the page's made-once formats against a locale call per date,
      // the two alternating after a warm-up round.
      const dates = conversations.map((c) => c.updated_at);
      const timed = (f) => { const t0 = performance.now(); f(); return performance.now() - t0; };
      const withFormats = () => { for (const d of dates) formatDateTime(d); };
      const withCalls = () => {
        for (const d of dates) {
          const x = new Date(d);
          void (x.toLocaleDateString(PAGE_LOCALE) + ' ' + x.toLocaleTimeString(PAGE_LOCALE, { hour: '2-digit', minute: '2-digit' }));
        }
      };
      const ours = [];
      const perCall = [];
      for (let run = 0; run <= 7; run++) {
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
      return { list, laidOut, ours, perCall };
    });

    const r = median(render);
    const c = median(conversation);
    console.log(`formatMessage, ${(answer.length / 1024).toFixed(0)} KB Markdown: median ${r.toFixed(2)} ms per render ` +
      `(min ${Math.min(...render).toFixed(2)}, max ${Math.max(...render).toFixed(2)}; target < 20 ms: ${r < 20 ? 'met' : 'MISSED'})`);
    console.log(`renderConversation, 500 stored messages (with layout): median ${c.toFixed(1)} ms ` +
      `(min ${Math.min(...conversation).toFixed(1)}, max ${Math.max(...conversation).toFixed(1)}; target < 200 ms: ${c < 200 ? 'met' : 'MISSED'})`);
    const h = median(history.list);
    const hl = median(history.laidOut);
    console.log(`renderHistoryList, 1,000 stored conversations: median ${h.toFixed(1)} ms ` +
      `(min ${Math.min(...history.list).toFixed(1)}, max ${Math.max(...history.list).toFixed(1)}); ` +
      `with layout: median ${hl.toFixed(1)} ms`);
    const spread = (v, digits) => `min ${Math.min(...v).toFixed(digits)}, median ${median(v).toFixed(digits)}, ` +
      `max ${Math.max(...v).toFixed(digits)}`;
    console.log(`their 1,000 dates, 7 rounds after a warm-up, the two alternating: ${spread(history.ours, 2)} ms with ` +
      `the page's formats, ${spread(history.perCall, 2)} ms with toLocaleDateString/toLocaleTimeString per date; ` +
      `ratio per-call/formats per round: ${spread(history.perCall.map((b, i) => b / history.ours[i]), 1)}`);
    await page.close();
  } finally {
    await session.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
