import { describe, expect, test } from 'vitest';
import { initialProgress, MalformedStreamData, parseAiResults, parseSuggestions, reducePrecise, storeCounter, type StoreStreamEvent } from './streamEvents.ts';

const book = (storeId: string, title = 't') => ({ type: 'BOOK', data: JSON.stringify({ title, storeId }) });

describe('the precise stream', () => {
  test.each<[string, StoreStreamEvent[], number, number, boolean]>([
    ['three of five stores, then END', [book('a'), book('b'), book('c'), { type: 'END' }], 3, 3, true],
    ['a store answering twice counts once', [book('a'), book('a', 'u'), book('b')], 3, 2, false],
    ['a list in one event', [{ type: 'BOOK', data: JSON.stringify([{ title: 'x', storeId: 'a' }, { title: 'y', storeId: 'b' }]) }], 2, 2, false],
    ['nothing after END is taken', [book('a'), { type: 'END' }, book('b')], 1, 1, true],
    ['unknown events are ignored', [{ type: 'PING', data: '' }, book('a')], 1, 1, false],
  ])('%s', (_name, events, books, loaded, ended) => {
    let progress = initialProgress();
    for (const event of events) progress = reducePrecise(progress, event);
    expect(progress.books).toHaveLength(books);
    expect(storeCounter(progress, 5)).toEqual({ loaded, all: 5 });
    expect(progress.ended).toBe(ended);
  });

  test('the counter never passes the stores asked', () => {
    const progress = reducePrecise(reducePrecise(initialProgress(), book('a')), book('b'));
    expect(storeCounter(progress, 1)).toEqual({ loaded: 1, all: 1 });
  });

  test.each([
    ['BOOK', '{not json'],
    ['BOOK', '{"author":"no title"}'],
    ['BOOK', 'null'],
  ])('malformed %s data %s is an error', (type, data) => {
    expect(() => reducePrecise(initialProgress(), { type, data })).toThrow(MalformedStreamData);
  });
});

describe('the AI stream', () => {
  test('results carry the title as id; malformed results and suggestions are errors', () => {
    expect(parseAiResults({ type: 'AI_QUERY_RESULT', data: '[{"title":"A","author":"B"}]' })).toEqual([{ title: 'A', author: 'B', id: 'A', ai: true }]);
    expect(() => parseAiResults({ type: 'AI_QUERY_RESULT', data: '{"title":"A"}' })).toThrow(MalformedStreamData);
    expect(parseSuggestions({ type: 'AI_QUERY_EXTRA', data: '{"suggestions":["x",""," ",3]}' })).toEqual(['x']);
    expect(() => parseSuggestions({ type: 'AI_QUERY_EXTRA', data: '{"suggestions":"x"}' })).toThrow(MalformedStreamData);
  });
});
