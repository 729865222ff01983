// Answers by question: the first word picks the script.
import type { StreamEnding, StreamStep } from '../scripted-stream.ts';

export const CITED_PASSAGE = 'Chapter 2 paragraph 5: The quick brown fox jumps over the lazy dog';
export const HOLD_MS = 3000;

const chunk = (data: string, sessionId: string, sequenceId: string, delayMs = 20): StreamStep => ({
  event: 'AI_ANSWER_CHUNK',
  data: JSON.stringify({ data, sessionId, sequenceId }),
  delayMs,
});

const source = (contentId: string, content: string, sequenceId: string): StreamStep => ({
  event: 'AI_ANSWER_SOURCE_INDEX',
  data: JSON.stringify({ data: JSON.stringify({ contentId, content }), sequenceId }),
});

export const HOSTILE_ANSWER = [
  'Hostile <img src="x" onerror="window.__pwned=1"> <script>window.__pwned=2</script>',
  '<a href="javascript:window.__pwned=3">js</a> <a href="/library">in-app</a>',
  '<form action="https://evil.example/"><button>go</button></form> ![t](https://evil.example/t.png)',
  '<a href="https://example.org/safe">safe link</a>',
].join('\n\n');

// 20,000 nested elements in 140 KB, and a passage of book markup.
export const NESTED_ANSWER = `<b>${'<i>'.repeat(20_000)}deep text${'</i>'.repeat(20_000)}</b> [ab12]`;
export const MARKUP_PASSAGE = '<b><i>Book</i></b> **text**';
const NESTED_CHUNKS = 100;

export function chatScript(question: string, sessionId: string, sequenceId: string): { steps: StreamStep[]; ending: StreamEnding } {
  const word = question.trim().split(/\s+/, 1)[0]!.toLowerCase();
  const c = (data: string, delayMs?: number) => chunk(data, sessionId, sequenceId, delayMs);
  switch (word) {
    case 'limit':
      return { steps: [c('partial'), { event: 'ERROR', data: '100003' }], ending: 'end' };
    case 'error':
      return { steps: [{ event: 'ERROR', data: 'The assistant is resting' }], ending: 'end' };
    case 'coded':
      return { steps: [{ event: 'AI_ANSWER_CHUNK', data: JSON.stringify({ code: 42, message: 'Refused by the service' }) }], ending: 'end' };
    case 'cut':
      return { steps: [c('half an ans')], ending: 'cut' };
    case 'slow':
      // Stays open until the client stops it.
      return { steps: [c('thinking')], ending: 'hold' };
    case 'hold':
      return { steps: [c('wait for it'), { ...c(' ... done'), delayMs: HOLD_MS }, { event: 'END' }], ending: 'end' };
    case 'hostile':
      return { steps: [c(HOSTILE_ANSWER), { event: 'END' }], ending: 'end' };
    case 'nested': {
      const size = Math.ceil(NESTED_ANSWER.length / NESTED_CHUNKS);
      const chunks = Array.from({ length: NESTED_CHUNKS }, (_, i) => c(NESTED_ANSWER.slice(i * size, (i + 1) * size), 5));
      return { steps: [source('ab12', MARKUP_PASSAGE, sequenceId), ...chunks, { event: 'END' }], ending: 'end' };
    }
    default:
      // Two sources, a citation split over two chunks, an unknown id and END.
      return {
        steps: [
          source('ab12', CITED_PASSAGE, sequenceId),
          source('cd34', 'An uncited passage', sequenceId),
          c('The keeper climbs [a'),
          c('b12] every night. [zz99]Again [ab12].'),
          { event: 'END' },
        ],
        ending: 'end',
      };
  }
}
