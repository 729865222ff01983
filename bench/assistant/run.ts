// A 20,000-character answer streamed in 1,000 chunks: the fold of every
// event and the rebuild of the shown text, against one rebuild of the final
// answer. In Node with jsdom standing in for the page; asserts nothing.
//   node --import tsx bench/assistant/run.ts
import { JSDOM } from 'jsdom';

const { window } = new JSDOM('');
for (const name of ['DOMParser', 'Node', 'document']) {
  Object.defineProperty(globalThis, name, { value: (window as unknown as Record<string, unknown>)[name], configurable: true, writable: true });
}

const { renderAnswerMarkup } = await import('../../core/markup/index.ts');
const { initialAnswer, reduceAnswer } = await import('../../app/reader/assistant/streamEvents.ts');

const CHUNKS = 1000;
const piece = 'Lorem ipsum [ab12]. ';
const events = [
  { event: 'AI_ANSWER_SOURCE_INDEX', data: JSON.stringify({ data: JSON.stringify({ contentId: 'ab12', content: 'passage' }), sequenceId: 'q' }) },
  ...Array.from({ length: CHUNKS }, () => ({ event: 'AI_ANSWER_CHUNK', data: JSON.stringify({ data: piece, sequenceId: 'q', sessionId: 's' }) })),
];

let longest = 0;
let state = initialAnswer();
const start = performance.now();
for (const event of events) {
  const t = performance.now();
  state = reduceAnswer(state, event);
  renderAnswerMarkup(state.text);
  longest = Math.max(longest, performance.now() - t);
}
const streamed = performance.now() - start;

const t = performance.now();
renderAnswerMarkup(state.text);
const once = performance.now() - t;

// Shown once per frame: a 20 s stream at 60 frames a second is at most 1,200 renders,
// bursts of chunks fold into one.
console.log(`answer of ${state.raw.length} characters in ${CHUNKS} chunks, every chunk shown`);
console.log(`  longest chunk (fold + rebuild): ${longest.toFixed(1)} ms (target <= 50 ms)`);
console.log(`  all chunks: ${streamed.toFixed(0)} ms = ${(streamed / once).toFixed(1)} x one rebuild of the final answer (${once.toFixed(1)} ms; target <= 5 x)`);
