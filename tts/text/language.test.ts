// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { Section } from '@/reader-engine/model/index.ts';
import { bookTextLanguage, chooseBookLanguage, detectDominantLanguage, identifyBookLanguage, languageOfAlias, middleOutOrder, setBookLanguageLookup } from './language.ts';

const ENGLISH = 'The quick brown fox jumps over the lazy dog while the children were playing in the garden and their mother was reading a book about the history of the old town near the river. '.repeat(4);
const CHINESE = '我们今天去公园散步，天气非常好，阳光明媚，孩子们在草地上玩耍，老人们在树下下棋聊天，大家都很开心。这是一个美丽的城市，有很多历史悠久的建筑和博物馆。'.repeat(6);
// Read as Japanese by the identifier, though under 5 % of it is kana.
const KANJI_ONLY = '東京都の各地区民生活環境改善計画実施状況報告書作成委員会議事録公開資料一覧表示'.repeat(8);

const section = (text: string | null): Section => ({
  id: 0,
  load: () => '',
  size: 1,
  createDocument: () => {
    if (text === null) throw new Error('gone');
    return new DOMParser().parseFromString(`<html><body><p>${text}</p></body></html>`, 'text/html');
  },
});

describe('book language', () => {
  it.each([
    ['zh_CN', 'zh'], ['ZH-Hant-TW', 'zh'], ['简体中文', 'zh'], ['中', 'zh'], ['nb', 'no'], ['nno', 'no'],
    ['eng', 'en'], ['pt-BR', 'pt'], ['Deutsch', 'de'], ['tl', 'fil'], ['xx-YY', undefined], ['', undefined],
  ])('alias %j is %j', (tag, language) => {
    expect(languageOfAlias(tag)).toBe(language);
  });

  it('detects languages in the table codes, folding macro-languages', () => {
    expect(detectDominantLanguage(ENGLISH)[0]!.language).toBe('en');
    expect(detectDominantLanguage(CHINESE)[0]!.language).toBe('zh');
    expect(detectDominantLanguage('')).toEqual([]);
  });

  it('samples the middle section first, then outwards, passing sections without text', async () => {
    expect(middleOutOrder(5)).toEqual([2, 1, 3, 0, 4]);
    expect(middleOutOrder(0)).toEqual([]);
    const sections = [section(CHINESE), section(null), section(''), section(ENGLISH)];
    expect(await identifyBookLanguage(sections, 'zh', 'b', 'en')).toBe('en');
  });

  it.each([
    ['content wins on its own', ENGLISH, 'fr', 'fr', 'en', 'content-top1'],
    ['Japanese-looking Han text with Chinese metadata is Chinese', KANJI_ONLY, ['zh-CN'], 'en', 'zh', 'content-cjk-metadata-disambiguation'],
    ['the same text without Chinese metadata stays Japanese', KANJI_ONLY, ['zh', 'ja'], 'en', 'ja', 'content-top1'],
    ['nothing detected: the only metadata language', '', 'de', 'en', 'de', 'metadata'],
    ['nothing detected: the interface language the metadata lists', '', ['fr', 'en'], 'en-US', 'en', 'interface'],
    ['nothing detected and nothing to go by', '', ['fr', 'it'], 'en', '', 'none'],
  ])('%s', (_, sample, metadata, ui, language, source) => {
    expect(chooseBookLanguage(sample, metadata, ui)).toEqual({ language, source });
  });

  it('takes the metadata language between two close candidates', () => {
    const mixed = 'Dit is een Nederlandse zin over het weer en de stad. Dies ist ein deutscher Satz über das Wetter und die Stadt. '.repeat(3);
    const [top, second] = detectDominantLanguage(mixed);
    expect(top!.score - second!.score).toBeLessThanOrEqual(0.2);
    expect(chooseBookLanguage(mixed, second!.language, 'en')).toEqual({ language: second!.language, source: 'content-metadata-disambiguation' });
  });

  it('the stored book language comes first, then the given one, then the interface language', () => {
    setBookLanguageLookup((key) => (key === 'known' ? 'ja' : undefined));
    expect(bookTextLanguage('fr', 'known')).toBe('ja');
    expect(bookTextLanguage('fr', 'other')).toBe('fr');
    expect(bookTextLanguage('', 'other')).toMatch(/^[a-z]{2,3}$/);
    setBookLanguageLookup(() => undefined);
  });
});
