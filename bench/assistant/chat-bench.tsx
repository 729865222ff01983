// Run inside Chromium by run.ts. Two scenes of the assistant's chat, with
// the chat's own components, stores and stream code:
//  - a 20,000-character answer arriving in 1,000 chunks of an event stream,
//    one network read every 10 ms, below a chat of 20 messages, until it is
//    stored and shown as an answer;
//  - a book's 500 stored messages read from the local database and shown.
// The runner measures main-thread time around the scenes. The stream runs
// three ways: in full; with its reads parsed and folded but not shown; and
// as the harness alone (the chat above it shown, the same timed reads doing
// nothing), whose time is the bench's own and is taken off the others. The
// two partial runs show no loading bubble, whose animation is the display's.
// This side reports long tasks and what the page shows. Asserts nothing.
import { createElement, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MessageBubble, StreamingBubble } from '@/app/reader/assistant/bubbles.tsx';
import { replaceCitations } from '@/app/reader/assistant/citations.ts';
import { clearStreamingAnswer, showStreamingAnswer } from '@/app/reader/assistant/streaming.ts';
import { initialAnswer, reduceAnswer, type AnswerState } from '@/app/reader/assistant/streamEvents.ts';
import type { ChatMessage } from '@/app/reader/assistant/types.ts';
import { VirtualList } from '@/app/reader/assistant/VirtualList.tsx';
import { clearAnswerBlockCache } from '@/core/markup';
import { getChatRecord, replaceChatRecord } from '@/core/appService/chat-records.ts';
import { EventStreamParser } from '@/core/net/event-source.ts';

export const ANSWER_CHARS = 20_000;
export const CHUNKS = 1000;
export const READ_EVERY_MS = 10;
export const STORED = 500;
const DB = 'assistant-bench';
const SOURCE_IDS = ['ab12', 'cd34', 'ef56'];
const BOOK = 'bench-book';

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const SENTENCES = [
  'The narrator returns to the harbour town after twenty years [ab12].',
  'Her letters show how the war changed the family’s trade 【来源: cd34】.',
  'Critics read the lighthouse as a figure for memory that guides and warns.',
  'The third chapter moves between the present and the winter of the flood [ef56].',
  'Every minor character carries one of the book’s questions about loyalty.',
];

/** An answer of exactly `chars` characters: paragraphs, headings, a list and a code block, with citations. */
export function answerText(chars: number): string {
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length < chars; i++) {
    let part: string;
    if (i % 9 === 4) part = `## Part ${i}\n\n`;
    else if (i % 9 === 7) part = `- ${SENTENCES[i % 5]}\n- ${SENTENCES[(i + 1) % 5]}\n- ${SENTENCES[(i + 2) % 5]}\n\n`;
    else if (i % 23 === 11) part = '```text\n' + 'quoted passage line\n\n'.repeat(3) + '```\n\n';
    else part = `${Array.from({ length: 4 }, (_, k) => SENTENCES[(i + k) % 5]).join(' ')}\n\n`;
    parts.push(part);
    length += part.length;
  }
  return parts.join('').slice(0, chars);
}

export type AnswerKind = 'prose' | 'nested' | 'plain';

/** The prose answer, or a hostile one: 20,000 nested elements (140 KB), or 1 MB of one paragraph. */
export function answerOf(kind: AnswerKind): string {
  if (kind === 'nested') return `<b>${'<i>'.repeat(20_000)}deep text${'</i>'.repeat(20_000)}</b>`;
  if (kind === 'plain') return 'plain words of one long paragraph '.repeat(30_000);
  return answerText(ANSWER_CHARS);
}

/** The event stream of the answer as its network reads: one chunk event per read. */
function streamReads(answer: string): string[] {
  const size = answer.length / CHUNKS;
  const sources = SOURCE_IDS.map(
    (id) => `event: AI_ANSWER_SOURCE_INDEX\ndata: ${JSON.stringify({ data: JSON.stringify({ contentId: id, content: `passage ${id}` }), sequenceId: 'q' })}\n\n`,
  );
  const reads = Array.from(
    { length: CHUNKS },
    (_, i) => `event: AI_ANSWER_CHUNK\ndata: ${JSON.stringify({ data: answer.slice(i * size, (i + 1) * size), sequenceId: 'q', sessionId: 's' })}\n\n`,
  );
  reads[0] = sources.join('') + reads[0];
  reads.push('event: END\ndata: \n\n');
  return reads;
}

function storedChat(count: number): ChatMessage[] {
  return Array.from({ length: count }, (_, i): ChatMessage =>
    i % 2 === 0
      ? { role: 'user', content: `Question ${i / 2}: ${SENTENCES[i % 5]}`, localId: `l${i}`, sessionId: `s${i >> 1}`, sequenceId: `q${i >> 1}` }
      : {
          role: 'assistant',
          content: `${answerText(300 + (i % 7) * 150)} <span data-source="source-ab12" class="source-index">1</span>`,
          sessionId: `s${i >> 1}`,
          sequenceId: `q${i >> 1}`,
          sourceMap: { ab12: { index: 1, sourceName: 'ab12', sources: 'passage' } },
          vote: 0,
        },
  );
}

const keyOf = (m: ChatMessage) => `${m.role}:${m.sequenceId ?? m.localId}`;
const bubble = (m: ChatMessage) => createElement(MessageBubble, { message: m, bookKey: BOOK });

function panel(): { host: HTMLElement; root: Root } {
  const host = document.createElement('div');
  host.style.cssText = 'width:380px;height:800px;display:flex;flex-direction:column;';
  document.body.append(host);
  return { host, root: createRoot(host) };
}

function list(messages: ChatMessage[], footer?: ReactNode) {
  return createElement(VirtualList<ChatMessage>, { items: messages, itemKey: keyOf, render: bubble, footer });
}

const longTasks: number[] = [];
const longTaskObserver = new PerformanceObserver((entries) => entries.getEntries().forEach((e) => longTasks.push(e.duration)));
longTaskObserver.observe({ type: 'longtask', buffered: true });

export interface SceneResult {
  longTasks: number;
  longestTaskMs: number;
  detail: string;
}

function takeLongTasks(): { longTasks: number; longestTaskMs: number } {
  // Entries not yet delivered to the observer count too.
  longTaskObserver.takeRecords().forEach((e) => longTasks.push(e.duration));
  const taken = longTasks.splice(0);
  return { longTasks: taken.length, longestTaskMs: taken.length ? Math.max(...taken) : 0 };
}

let last: { host: HTMLElement; root: Root } | null = null;
function clear(): void {
  last?.root.unmount();
  last?.host.remove();
  last = null;
}

/** One render of the final answer as a stored bubble, to its painted frame. */
export async function renderFinal(kind: AnswerKind = 'prose'): Promise<SceneResult> {
  clear();
  // A first render: no block was rendered before.
  clearAnswerBlockCache();
  takeLongTasks();
  const sources = Object.fromEntries(SOURCE_IDS.map((id) => [id, { index: -1, sourceName: id, sources: `passage ${id}` }]));
  const { text, sourceMap } = replaceCitations(answerOf(kind), sources);
  const message: ChatMessage = { role: 'assistant', content: text, sourceMap, sessionId: 's', sequenceId: 'q', vote: 0 };
  last = panel();
  last.root.render(createElement('div', { style: { overflow: 'auto', flex: 1 } }, bubble(message)));
  await frame();
  await frame();
  const shown = (selector: string) => last!.host.querySelectorAll(selector).length;
  return { ...takeLongTasks(), detail: `${shown('p, li, pre, h2')} blocks shown, ${shown('.markup-plain')} pieces of plain text, ${shown('i')} nested elements` };
}

export type StreamMode = 'shown' | 'parsed' | 'harness';

let finish: (() => Promise<SceneResult>) | null = null;

/**
 * The answer streamed below a chat of 20 messages, until its last read;
 * 'parsed' only parses and folds the same reads, 'harness' does nothing with
 * them. `finishStream` then shows the stored bubble.
 */
export async function streamAnswer(mode: StreamMode = 'shown', kind: AnswerKind = 'prose'): Promise<SceneResult> {
  clear();
  clearAnswerBlockCache();
  const display = mode === 'shown';
  const history = storedChat(20);
  const answer = answerOf(kind);
  const reads = streamReads(answer);
  last = panel();
  const { root, host } = last;
  const footer = display ? createElement(StreamingBubble, { questionId: 'question', failed: false }) : undefined;
  root.render(list(history, footer));
  await frame();
  await pause(100);
  takeLongTasks();
  let state: AnswerState = initialAnswer();
  let ended = false;
  const shown = showStreamingAnswer('question', () => !ended);
  const parser = new EventStreamParser((event) => {
    state = reduceAnswer(state, { event: event.type, data: event.data });
    if (event.type === 'END') ended = true;
    else if (display) shown.push(state);
  });
  for (const read of reads) {
    if (mode !== 'harness') parser.push(read);
    await pause(READ_EVERY_MS);
  }
  const streamed = takeLongTasks();
  finish = async () => {
    // As the chat does at the end: the last text, then the stored answer in the list.
    shown.flush();
  const reply: ChatMessage = { role: 'assistant', content: state.text, sourceMap: state.sourceMap, sessionId: 's', sequenceId: 'q-answer', vote: 0 };
    if (display) root.render(list([...history, reply]));
    clearStreamingAnswer();
    await frame();
    await frame();
    const scroller = host.querySelector<HTMLElement>('[data-testid="assistant-list"]')!;
    const atBottom = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= 1;
    const same = mode === 'harness' || state.raw === answer;
    return { ...takeLongTasks(), detail: `${state.raw.length} characters${same ? '' : ' (WRONG TEXT)'}, list at the bottom: ${atBottom}` };
  };
  return { ...streamed, detail: `${reads.length} reads` };
}

/** After `streamAnswer`: the stored answer shown in place of the streamed one, to its painted frame. */
export async function finishStream(): Promise<SceneResult> {
  const done = finish!;
  finish = null;
  return done();
}

export async function storeChat(): Promise<void> {
  const messages = storedChat(STORED);
  await replaceChatRecord(DB, BOOK, () => messages as never);
}

/** The stored chat read and shown: the time to the frame that paints the newest bubbles. */
export async function openChat(): Promise<SceneResult & { ms: number; items: number }> {
  clear();
  await frame();
  takeLongTasks();
  const start = performance.now();
  const record = await getChatRecord(DB, BOOK);
  const messages = (record.content as unknown as ChatMessage[]).filter((m) => m.role === 'user' || m.role === 'assistant');
  last = panel();
  last.root.render(list(messages));
  const { host } = last;
  const ms = await new Promise<number>((done) => {
    const check = () => {
      const scroller = host.querySelector<HTMLElement>('[data-testid="assistant-list"]');
      const atBottom = !!scroller && scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= 1;
      if (atBottom && host.querySelector('[data-testid="assistant-answer"]')) done(performance.now() - start);
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
  await pause(300);
  const items = host.querySelectorAll('[data-testid="assistant-item"]').length;
  return { ...takeLongTasks(), ms, items, detail: `${messages.length} messages` };
}
