// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { clearAnswerBlockCache, renderAnswerMarkup } from '@/core/markup';
import { AnswerBody } from './AnswerBody.tsx';
import { replaceCitations, type SourceMap } from './citations.ts';
import { initialAnswer, reduceAnswer, type AnswerEvent } from './streamEvents.ts';
import { showInterval, throttle } from './streaming.ts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const sourceEvent = (contentId: string): AnswerEvent => ({
  event: 'AI_ANSWER_SOURCE_INDEX',
  data: JSON.stringify({ data: JSON.stringify({ contentId, content: `passage ${contentId}` }), sequenceId: 'q' }),
});
const chunkEvent = (data: string): AnswerEvent => ({ event: 'AI_ANSWER_CHUNK', data: JSON.stringify({ data, sequenceId: 'q', sessionId: 's' }) });

// [answer, ids known before the answer, ids whose source arrives halfway]
const ANSWERS: Array<[string, string, string[], string[]]> = [
  ['markers split anywhere, unknown ids removed', 'Intro [ab12] and 【来源: cd34 】 again [ab12].\n\nUnknown [zz99] gone, [abcde] kept.', ['ab12', 'cd34'], []],
  ['full-width brackets back to back', '【ab12】【cd34】【ab12】 text 【 x 】 and [ ab12 ]', ['ab12', 'cd34'], []],
  ['a fence with blank lines and markers', 'Text\n\n```js\nconst a = [ab12];\n\n\nx\n```\n\nAfter [cd34]\n\n~~~\nopen [ab12]\n\nfence', ['ab12', 'cd34'], []],
  ['loose and tight lists', '1. one [ab12]\n\n2. two\n\n   more [cd34]\n\n- a\n- b\n\n3\n\nend', ['ab12', 'cd34'], []],
  ['a source that arrives halfway renumbers', 'First [cd34], then [ab12].\n\nSecond [cd34] and [ab12].\n\nLast.', ['ab12'], ['cd34']],
  ['a table, HTML and a late reference', '| a | b |\n|---|---|\n| [ab12] | 2 |\n\n<pre>\n\n[cd34]\n</pre>\n\n[x][r]\n\n[r]: https://example.com/\n', ['ab12', 'cd34'], []],
  ['CRLF line breaks', 'a\r\n\r\nb [ab12]\r\n\r\n- c\r\n\r\nd', ['ab12'], []],
  ['raw tags left open across paragraphs', 'Plain [ab12] first.\n\n<blockquote>\n\nquoted [cd34]\n\n</blockquote>\n\n<strong>bold\n\nstill bold\n\nend', ['ab12', 'cd34'], []],
];

let hosts: HTMLElement[] = [];
afterEach(() => {
  hosts.forEach((h) => h.remove());
  hosts = [];
});

function mount() {
  const host = document.createElement('div');
  document.body.append(host);
  hosts.push(host);
  return { host, root: createRoot(host) };
}

// Each case renders three trees after every chunk at three chunk sizes: seconds
// of jsdom work on a loaded machine.
describe('a streamed answer', { timeout: 60_000 }, () => {
  test.each(ANSWERS)('%s: equals the one-shot result after every chunk', (_name, answer, known, late) => {
    const streamed = mount();
    const stored = mount();
    const once = mount();
    for (const size of [1, 4, 9]) {
      let state = known.reduce((s, id) => reduceAnswer(s, sourceEvent(id)), initialAnswer());
      let sources: SourceMap = {};
      for (const id of known) sources[id] = { index: -1, sourceName: id, sources: `passage ${id}` };
      for (let at = 0; at < answer.length; at += size) {
        if (late.length && at >= answer.length / 2 && !sources[late[0]!]) {
          for (const id of late) {
            state = reduceAnswer(state, sourceEvent(id));
            sources = { ...sources, [id]: { index: -1, sourceName: id, sources: `passage ${id}` } };
          }
        }
        state = reduceAnswer(state, chunkEvent(answer.slice(at, at + size)));
        const expected = replaceCitations(state.raw, sources);
        expect(state.text).toBe(expected.text);
        expect(state.sourceMap).toEqual(expected.sourceMap);
        act(() => streamed.root.render(<AnswerBody text={state.text} streaming />));
        act(() => stored.root.render(<AnswerBody text={state.text} />));
        act(() => once.root.render(<div className="markup">{renderAnswerMarkup(expected.text)}</div>));
        expect(streamed.host.innerHTML).toBe(once.host.innerHTML);
        expect(stored.host.innerHTML).toBe(once.host.innerHTML);
      }
      expect(state.raw).toBe(answer);
    }
  });
});

describe('the stored answer after its stream', () => {
  const TEXT = 'Intro <span data-source="source-ab12" class="source-index">1</span>.\n\nSee [x](https://example.org/x) and [y](javascript:window.pwned=1).\n\n- one\n- two\n\nLast line';

  test('renders only its last block again, and its links and citations answer one handler', () => {
    clearAnswerBlockCache();
    const streamed = mount();
    for (let end = 1; end <= TEXT.length; end += 7) act(() => streamed.root.render(<AnswerBody text={TEXT.slice(0, end)} streaming />));
    act(() => streamed.root.render(<AnswerBody text={TEXT} streaming />));
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    const onLink = vi.fn();
    const onCitation = vi.fn();
    const stored = mount();
    try {
      act(() => stored.root.render(<AnswerBody text={TEXT} onLink={onLink} onCitation={onCitation} />));
      act(() => streamed.root.render(<></>));
      expect(parse).toHaveBeenCalledTimes(1);
    } finally {
      parse.mockRestore();
    }
    const click = (el: Element) => {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true });
      act(() => void el.dispatchEvent(event));
      return event.defaultPrevented;
    };
    expect(click(stored.host.querySelector('span.source-index')!)).toBe(false);
    expect(onCitation.mock.calls).toEqual([['ab12']]);
    const links = stored.host.querySelectorAll('a');
    expect(links).toHaveLength(1);
    expect(click(links[0]!)).toBe(true);
    expect(onLink.mock.calls).toEqual([['https://example.org/x']]);
    // Text outside links and citations does nothing.
    expect(click(stored.host.querySelector('li')!)).toBe(false);
    expect([onLink.mock.calls.length, onCitation.mock.calls.length]).toEqual([1, 1]);
    expect((window as { pwned?: unknown }).pwned).toBeUndefined();
  });
});

describe('the shown answer', () => {
  test('the first chunk at once, then at most every 50 ms, the latest never lost', () => {
    vi.useFakeTimers();
    try {
      const show = vi.fn();
      const shown = throttle<number>(show, 50);
      shown.push(1);
      shown.push(2);
      shown.push(3);
      expect(show.mock.calls).toEqual([[1]]);
      vi.advanceTimersByTime(49);
      expect(show).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(1);
      expect(show.mock.calls).toEqual([[1], [3]]);
      shown.push(4);
      shown.flush();
      shown.push(5);
      shown.cancel();
      vi.advanceTimersByTime(200);
      expect(show.mock.calls).toEqual([[1], [3], [4]]);
    } finally {
      vi.useRealTimers();
    }
  });

  test('a longer text waits longer before the next, at most 250 ms', () => {
    vi.useFakeTimers();
    try {
      const show = vi.fn();
      const shown = throttle<string>(show, (text) => showInterval(text.length));
      shown.push('x'.repeat(8_000));
      shown.push('y');
      vi.advanceTimersByTime(199);
      expect(show).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(1);
      expect(show).toHaveBeenLastCalledWith('y');
      expect([showInterval(10), showInterval(6_000), showInterval(100_000)]).toEqual([100, 150, 250]);
    } finally {
      vi.useRealTimers();
    }
  });
});
