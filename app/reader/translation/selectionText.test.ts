import { describe, expect, it } from 'vitest';
import { AnswerCache } from './answerCache.ts';
import { cutAfterSentenceEnds, isSentenceEnd, sentenceAround } from './sentences.ts';
import { buildQuery, fromLanguage, showTranslateButton, wordCount, wordOffset } from './selectionText.ts';

describe('sentence ends', () => {
  it.each([
    ['Hello. World', 5, true],
    ['Pi is 3.14 today', 7, false],
    ['Ask Mr. Smith', 6, false],
    ['See e.g. this', 7, false],
    ['Mail me at a.b@example.com now', 12, false],
    ['Open www.example.com today', 8, false],
    ['Read book.epub first', 9, false],
    ['It costs no. 5', 10, false],
    ['Why? Because', 3, true],
    ['你好。再见', 2, true],
    ['one\ntwo', 3, true],
    ['end of story.', 12, true],
  ])('%j at %i: %s', (text, at, expected) => {
    expect(isSentenceEnd(text, at)).toBe(expected);
  });

  it('takes the sentence around a selection without leading quotes and dashes', () => {
    const p = 'He left. “— And then she ran away!” he said.';
    const at = p.indexOf('ran');
    expect(sentenceAround(p, at, at + 3).text).toBe('And then she ran away!');
    expect(cutAfterSentenceEnds('A. B. C.', 2)).toBe('A. B.');
  });
});

describe('word or sentence mode', () => {
  const p = 'The old man was running down the street. It rained all day.';
  it('sends the whole word for half of it, with its sentence and offset', () => {
    const at = p.indexOf('unni');
    const q = buildQuery({ paragraph: p, start: at, end: at + 4, selected: 'unni' }, 'en');
    expect(q).toEqual({ word: 'running', txt: 'The old man was running down the street.', wordStartIndex: 16 });
  });

  it('sends six words in sentence mode', () => {
    const text = 'The old man was running down';
    const q = buildQuery({ paragraph: p, start: 0, end: text.length, selected: text }, 'en');
    expect(q).toEqual({ word: '', txt: 'The old man was running down the street.', wordStartIndex: 0 });
  });

  it('sends five words as a word; punctuation inside makes a sentence', () => {
    expect(buildQuery({ paragraph: p, selected: 'old man was running down' }, 'en').word).toBe('old man was running down');
    expect(buildQuery({ paragraph: p, selected: 'street. It' }, 'en').word).toBe('');
  });

  it('finds the word offset of the occurrence at the selection', () => {
    const para = 'run, run and run.';
    expect(wordOffset(para, 'run', para, 5, 8)).toBe(5);
    expect(wordOffset(para, 'walk', para, 0, 3)).toBe(0);
  });
});

describe('source language', () => {
  it.each([
    [{ word: '', txt: '' }, 'fr', 'en'],
    [{ word: '', txt: 'The old man was running down the street in the rain.' }, 'fr', 'en'],
    [{ word: '', txt: 'x' }, 'de', 'de'],
    [{ word: '', txt: 'x' }, null, 'en'],
    [{ word: 'hello', txt: '他说了一声你好然后离开了房间。' }, 'zh', 'en'],
    [{ word: '房间', txt: '他说了一声你好然后离开了房间。' }, 'en', 'zh'],
  ] as const)('%j in a %s book: %s', (query, book, expected) => {
    expect(fromLanguage(query, book)).toBe(expected);
  });
});

describe('the Translate button', () => {
  it.each([
    ['running in an English book for an English user', { word: 'running', context: 'The old man was running down the street in the rain.', userLanguage: 'en-US', bookLanguage: 'en' }, false],
    ['running in a French book', { word: 'running', context: 'Le vieil homme faisait du running dans la rue sous la pluie.', userLanguage: 'en', bookLanguage: 'fr' }, true],
    ['no book language, the user’s own', { word: '', context: 'The old man was running down the street in the rain.', userLanguage: 'en', bookLanguage: null }, false],
    ['no context', { word: '', context: '', userLanguage: 'en', bookLanguage: 'fr' }, true],
    ['an English word in a Chinese book for a Chinese user', { word: 'hello', context: '他说 hello', userLanguage: 'zh-CN', bookLanguage: 'zh' }, true],
    ['a Chinese word in a Chinese book', { word: '房间', context: '他离开了房间。', userLanguage: 'zh', bookLanguage: 'zh' }, false],
  ])('%s', (_, input, expected) => {
    expect(showTranslateButton(input)).toBe(expected);
  });
});

describe('answer cache', () => {
  it('drops the oldest stored of eleven; reading does not refresh', () => {
    const cache = new AnswerCache<number>();
    for (let i = 1; i <= 10; i++) cache.set(`k${i}`, i);
    expect(cache.get('k1')).toBe(1);
    cache.set('k11', 11);
    expect(cache.get('k1')).toBeUndefined();
    expect(cache.get('k2')).toBe(2);
    cache.set('k2', 2);
    cache.set('k12', 12);
    expect(cache.get('k2')).toBe(2);
    expect(cache.get('k3')).toBeUndefined();
  });
});

describe('word count', () => {
  const segmented = (text: string, language: string) =>
    [...new Intl.Segmenter(language, { granularity: 'word' }).segment(text)].filter((s) => s.isWordLike).length;

  it.each([
    ['en', "The keeper's boat, U.S. made, cost 3.14 dollars: e-mail me_now."],
    ['fr', "L'homme — qui était là — a dit « non » à 10 h 30."],
    ['ru', 'Старый смотритель шёл вдоль берега.'],
    ['ar', 'ذهب الرجل إلى السوق في الصباح.'],
    ['de', 'Straßenbahn-Haltestelle, 1.000 Menschen!'],
    ['zh', '老人沿着海岸走，数着船。'],
    ['ja', '彼は海岸を歩いた。'],
  ])('%s counts as the word segmenter does', (language, text) => {
    expect(wordCount(text, language)).toBe(segmented(text, language));
  });
});
