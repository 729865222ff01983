import { describe, expect, it } from 'vitest';
import type { RouteContext, RouteHandler } from '../../service.ts';
import { registerTranslationRoutes, translateMarked } from './index.ts';

function call(routes: Map<string, RouteHandler>, key: string, body: unknown): { status: number; json: any } {
  let status = 0;
  let text = '';
  const ctx = {
    req: { headers: { host: 'api.fake.test', origin: 'http://localhost' } },
    res: { writeHead: (s: number) => (status = s), end: (t: string) => (text = t) },
    body: JSON.stringify(body),
  } as unknown as RouteContext;
  void routes.get(key)!(ctx);
  return { status, json: JSON.parse(text) };
}

describe('fake translation area', () => {
  it('translates text runs and keeps markers', () => {
    expect(translateMarked('A [[FMT_1]]b[[/FMT_1]] c', 'en')).toBe('EN:A [[FMT_1]]EN:b[[/FMT_1]]EN: c');
  });

  it('answers 210002 until the book has a bound file, when asked to', () => {
    let bound = false;
    const routes = new Map<string, RouteHandler>();
    registerTranslationRoutes(routes, () => bound);
    const ask = { bookId: 'b1', bookFileType: 'epub', toLang: 'ar', paragraphs: [{ cfi: '/6/2!/4/2', text: 'Hi' }] };
    expect(call(routes, 'POST /api/translate/book/v1/translate', ask).json.data.paragraphs).toEqual([{ cfi: '/6/2!/4/2', translation: 'AR:Hi' }]);
    call(routes, 'POST /__fake/translation/knobs', { requireBoundFile: true, book: 'no-cfi' });
    expect(call(routes, 'POST /api/translate/book/v1/translate', ask).json.code).toBe(210002);
    bound = true;
    expect(call(routes, 'POST /api/translate/book/v1/translate', ask).json.data.paragraphs).toEqual([{ translation: 'AR:Hi' }]);
  });

  it('answers a word with its voice, or without when told', () => {
    const routes = new Map<string, RouteHandler>();
    registerTranslationRoutes(routes, () => true);
    const word = call(routes, 'POST /api/translator/v1/translate/txt', { word: 'Running', txt: 'He was Running.', fromLang: 'en', wordStartIndex: 7 }).json.data;
    expect([word.normalizedWord, word.txtTrans, word.voiceUrl]).toEqual(['running', 'ZH:He was Running.', 'https://api.fake.test/static/translation/voice.wav']);
    call(routes, 'POST /__fake/translation/knobs', { txt: 'no-voice' });
    expect(call(routes, 'POST /api/translator/v1/translate/txt', { word: 'a', txt: 'a' }).json.data.voiceUrl).toBeUndefined();
  });
});
