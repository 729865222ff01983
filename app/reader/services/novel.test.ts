import { expect, test, vi } from 'vitest';
import type { Book } from '@/reader-engine/book';
import { isNovelBook, languageMatches, quoteShare } from './novel.ts';

vi.spyOn(console, 'info').mockImplementation(() => {});

const book = (texts: (string | null)[], language: unknown = 'zh-CN', isPDF = false) => ({
  book: { format: isPDF ? 'PDF' : 'EPUB' } as never,
  bookDoc: {
    metadata: { language },
    isPDF,
    sections: texts.map((text, id) => ({ id, size: 1, load: () => '', createDocument: () => ({ body: text === null ? null : { textContent: text } }) as unknown as Document })),
  } as Book,
});

const narration = '他走进房间，看见桌上放着一封信。窗外下着雨，街上没有人。';
const dialogue = '“你终于来了，”她说，“我等了你很久。”';

test.each([
  ['the marks are not counted, blanks neither', '“ab” cd', 2 / 6],
  ['straight and corner quotes pair up', '"ab" 「cd」 xy', 4 / 10],
  ['an unclosed quote runs to the end', '‘abc', 3 / 4],
  ['no quotes', 'plain words', 0],
])('quote share: %s', (_, text, share) => expect(quoteShare(text)).toBeCloseTo(share));

test.each([
  ['zh-CN', 'zh', true],
  ['zh_cn', 'zh-CN', true],
  ['zh-TW', 'zh-CN', false],
  ['en', 'zh', false],
  ['', 'zh', false],
])('language %j matches %j: %s', (language, supported, matches) => expect(languageMatches(language, supported)).toBe(matches));

test.each([
  ['a dialogue-heavy Chinese section', book([narration, dialogue]), {}, true],
  ['narration only', book([narration, narration]), {}, false],
  ['an English book', book([dialogue], 'en'), {}, false],
  ['a PDF', book([dialogue], 'zh', true), {}, false],
  ['no sections', book([]), {}, false],
  ['a section without text is skipped', book([null, '', dialogue]), {}, true],
  ['dialogue only after the sections looked at', book([narration, dialogue]), { maxSections: 1 }, false],
  ['the quotes cut off by the section length', book([narration + dialogue]), { charsPerSection: narration.length }, false],
  ['an empty list takes any Chinese alias', book([dialogue], '简体中文'), { supportedLanguages: [] }, true],
  ['an empty list refuses other languages', book([dialogue], 'ja'), { supportedLanguages: [] }, false],
  ['the given book language wins over the metadata', book([dialogue], 'en'), { bookLanguage: 'zh' }, true],
] as const)('novel: %s', async (_, data, options, novel) => expect(await isNovelBook(data, options)).toBe(novel));
