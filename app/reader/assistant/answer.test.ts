import { describe, expect, test, vi } from 'vitest';
import { citationSpan, copyableAnswer, replaceCitations, type SourceMap } from './citations.ts';
import { buildChatHistory } from './history.ts';
import { locatePassage, SearchTimeoutError } from './passageSearch.ts';
import { drawSuggestions, nextVote } from './suggestions.ts';
import { initialAnswer, reduceAnswer, type AnswerEvent } from './streamEvents.ts';
import type { ChatMessage } from './types.ts';

const source = (id: string): SourceMap => ({ [id]: { index: -1, sourceName: id, sources: `text ${id}` } });
const chunk = (data: string, extra: Record<string, unknown> = {}): AnswerEvent => ({
  event: 'AI_ANSWER_CHUNK',
  data: JSON.stringify({ data, sequenceId: 'q1', sessionId: 's1', ...extra }),
});
const sourceIndex = (contentId: string, content: string): AnswerEvent => ({
  event: 'AI_ANSWER_SOURCE_INDEX',
  data: JSON.stringify({ data: JSON.stringify({ contentId, content }), sequenceId: 'q1' }),
});
const fold = (events: AnswerEvent[]) => events.reduce(reduceAnswer, initialAnswer());

describe('citation replacement', () => {
  test.each([
    ['square brackets', 'See [ab12].', `See ${citationSpan('ab12', 1)}.`],
    ['full-width brackets with decoration', 'See 【来源: ab12 】.', `See ${citationSpan('ab12', 1)}.`],
    ['unknown id removed', 'See [zz99] and [ab12]', `See  and ${citationSpan('ab12', 1)}`],
    ['not four characters kept', 'x [abc] [abcde]', 'x [abc] [abcde]'],
  ])('%s', (_name, raw, expected) => {
    expect(replaceCitations(raw, { ...source('ab12') }).text).toBe(expected);
  });

  test('same id keeps its number; ids are numbered in order of first use', () => {
    const { text, sourceMap } = replaceCitations('[cd34] [ab12] [cd34]', { ...source('ab12'), ...source('cd34') });
    expect(text).toBe(`${citationSpan('cd34', 1)} ${citationSpan('ab12', 2)} ${citationSpan('cd34', 1)}`);
    expect(sourceMap.cd34!.index).toBe(1);
    expect(sourceMap.ab12!.index).toBe(2);
  });

  test('a marker split over two chunks is joined; copy drops citations and turns \\n into breaks', () => {
    const state = fold([sourceIndex('ab12', 'passage'), chunk('Answer [a'), chunk('b12] end\\nmore')]);
    expect(state.text).toBe(`Answer ${citationSpan('ab12', 1)} end\\nmore`);
    expect(copyableAnswer(state.text)).toBe('Answer  end\nmore');
  });
});

describe('stream events', () => {
  test.each<[string, AnswerEvent[], unknown]>([
    ['END without data ends cleanly', [chunk('hi'), { event: 'END' }], null],
    ['ERROR 100003 is the daily limit', [chunk('hi'), { event: 'ERROR', data: '100003' }], { kind: 'dailyLimit' }],
    ['ERROR with text fails with that text', [{ event: 'ERROR', data: 'busy' }], { kind: 'message', text: 'busy' }],
    ['ERROR with a JSON object is read by code and message', [{ event: 'ERROR', data: '{"code":7,"message":"nope"}' }], { kind: 'message', text: 'nope' }],
    ['a non-zero code in a chunk fails with its message', [chunk('x', { code: 5, message: 'bad' })], { kind: 'message', text: 'bad' }],
    ['a non-zero code without message is a server error', [{ event: 'END', data: '{"code":1}' }, chunk('x', { code: 1 })], { kind: 'server' }],
    ['malformed chunk data', [{ event: 'AI_ANSWER_CHUNK', data: '{oops' }], { kind: 'server' }],
    ['malformed source data', [{ event: 'AI_ANSWER_SOURCE_INDEX', data: '{"data":"{bad"}' }], { kind: 'server' }],
    ['the first failure stays', [{ event: 'ERROR', data: 'first' }, { event: 'ERROR', data: '100003' }], { kind: 'message', text: 'first' }],
    ['code 0 is fine', [chunk('x', { code: 0 })], null],
  ])('%s', (_name, events, failure) => {
    expect(fold(events).failure).toEqual(failure);
  });

  test('chunks carry the service ids; sources become map entries', () => {
    const state = fold([chunk('a'), sourceIndex('ab12', 'the passage'), chunk('[ab12]'), { event: 'END' }]);
    expect(state).toMatchObject({ raw: 'a[ab12]', sessionId: 's1', sequenceId: 'q1', ended: true });
    expect(state.sourceMap.ab12).toEqual({ index: 1, sourceName: 'ab12', sources: 'the passage' });
  });
});

describe('buildChatHistory', () => {
  const pair = (n: number): ChatMessage[] => [
    { role: 'user', content: `q${n}`, sequenceId: `s${n}`, reference: n === 1 ? 'sel' : null },
    { role: 'assistant', content: `a${n} ${citationSpan('ab12', 1)}`, sequenceId: `s${n}` },
  ];

  test('twelve pairs give the last ten, oldest first, citations removed', () => {
    const history = buildChatHistory(Array.from({ length: 12 }, (_, i) => pair(i + 1)).flat(), 'P');
    expect(history.map((h) => h.question)).toEqual(['q3', 'q4', 'q5', 'q6', 'q7', 'q8', 'q9', 'q10', 'q11', 'q12']);
    expect(history[0]).toEqual({ question: 'q3', reference: null, answer: 'a3 ' });
  });

  test('an unanswered question is left out; a podcast is an entry and its request is skipped', () => {
    const messages: ChatMessage[] = [
      ...pair(1),
      { role: 'user', content: 'Generate podcast', sequenceId: 'p', localId: 'L' },
      { role: 'assistant', content: '', sequenceId: 'p', podcastLocalId: 'L', podcast: { podcastId: 'pod1' } },
      { role: 'system', content: 'line' },
      { role: 'user', content: 'pending', sequenceId: 's9' },
    ];
    expect(buildChatHistory(messages, 'P')).toEqual([
      { question: 'q1', reference: 'sel', answer: 'a1 ' },
      { type: 'PODCAST', podcastId: 'pod1', question: 'P', answer: '' },
    ]);
  });
});

describe('locatePassage', () => {
  test('A, b, c, d. E not found whole is searched again as A, b, c, d', async () => {
    const search = vi.fn(async (q: string) => (q === 'A, b, c, d' ? 'epubcfi(/6/4!/4)' : ''));
    expect(await locatePassage('A, b, c, d. E', search)).toBe('epubcfi(/6/4!/4)');
    expect(search.mock.calls.map(([q]) => q)).toEqual(['A, b, c, d. E', 'A,b,c,d.E', 'A, b, c, d']);
  });

  test('blanks are collapsed, then tightened around punctuation', async () => {
    const search = vi.fn(async (q: string) => (q === 'one,two' ? 'cfi' : ''));
    expect(await locatePassage('  one ,\n two ', search)).toBe('cfi');
    expect(search.mock.calls.map(([q]) => q)).toEqual(['  one ,\n two ', 'one , two', 'one,two']);
  });

  test('a time-out moves on to the next cut, another failure gives up, short texts stop', async () => {
    const timeouts = vi.fn(async (q: string) => {
      if (q.endsWith('E')) throw new SearchTimeoutError(1);
      return q === 'A, b, c, d' ? 'cfi' : '';
    });
    expect(await locatePassage('A, b, c, d. E', timeouts)).toBe('cfi');
    expect(await locatePassage('A, b, c, d. E', async () => Promise.reject(new Error('x')))).toBe('');
    const few = vi.fn(async () => '');
    expect(await locatePassage('A, b. C', few)).toBe('');
    expect(few).toHaveBeenCalledTimes(2);
  });
});

describe('suggestions and votes', () => {
  test.each([
    ['two guide questions give none', ['a', 'b'], 0],
    ['none at all give the three placeholders', [], 3],
    ['five give three distinct', ['a', 'b', 'c', 'd', 'e'], 3],
    ['duplicates count once', ['a', 'a', 'b'], 0],
  ])('%s', (_name, questions, count) => {
    const drawn = drawSuggestions(questions);
    expect(drawn).toHaveLength(count);
    expect(new Set(drawn).size).toBe(count);
    if (questions.length === 0) expect([...drawn].sort()).toEqual(['Question 1', 'Question 2', 'Question 3']);
  });

  test('voting up twice sends 1 and then 0', () => {
    expect(nextVote(0, 1)).toBe(1);
    expect(nextVote(1, 1)).toBe(0);
    expect(nextVote(1, -1)).toBe(-1);
  });
});
