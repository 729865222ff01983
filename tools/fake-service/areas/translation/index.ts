// Word and whole-book translation. Answers are deterministic so tests can
// name them: a word's meaning is "ZH:<word>", a paragraph's text runs get
// "<TO>:" before them with every format marker kept.
//   POST /__fake/translation/knobs  {book?: "drop-closing" | "no-cfi" | "empty-paragraphs" | null,
//                                    txt?: "error" | "no-voice" | "missing-audio" | null,
//                                    requireBoundFile?: boolean}: answers the knobs in force.
import { onReset, type RouteContext, type RouteHandler } from '../../service.ts';
import { replyJson } from '../reply.ts';
import { wav } from './wav.ts';

export interface TranslationKnobs {
  book: 'drop-closing' | 'no-cfi' | 'empty-paragraphs' | null;
  txt: 'error' | 'no-voice' | 'missing-audio' | null;
  requireBoundFile: boolean;
}

const defaults = (): TranslationKnobs => ({ book: null, txt: null, requireBoundFile: false });

const MARKER = /(\[\[\/?FMT_\d+\]\])/;

/** "<TO>:" before each text run; the markers as they came. */
export function translateMarked(text: string, to: string): string {
  return text
    .split(MARKER)
    .map((part) => (MARKER.test(part) || !part.trim() ? part : `${to.toUpperCase()}:${part}`))
    .join('');
}

function parse(body: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(body);
    return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function origin(ctx: RouteContext): string {
  return `https://${ctx.req.headers.host ?? 'localhost'}`;
}

export function registerTranslationRoutes(routes: Map<string, RouteHandler>, hasBoundFile: (bookId: string) => boolean): void {
  let knobs = defaults();
  const answer = (ctx: RouteContext, value: unknown) => replyJson(ctx.req, ctx.res, 200, value);

  routes.set('POST /api/translator/v1/translate/txt', (ctx) => {
    const body = parse(ctx.body);
    const word = typeof body.word === 'string' ? body.word : '';
    const txt = typeof body.txt === 'string' ? body.txt : '';
    if (knobs.txt === 'error') return answer(ctx, { code: 500100, message: 'translation failed' });
    const voice = knobs.txt === 'no-voice' ? {} : { isHasVoice: true, voiceUrl: `${origin(ctx)}/static/translation/${knobs.txt === 'missing-audio' ? 'missing' : 'voice'}.wav` };
    answer(ctx, {
      code: 0,
      data: {
        normalizedWord: word.toLowerCase(),
        wordTrans: word ? [{ posTag: 'v.', translation: `ZH:${word}` }, { posTag: 'other', translation: 'hidden' }] : [],
        wordTransInTxt: word ? { translation: `CTX:${word}` } : undefined,
        txtTrans: `ZH:${txt}`,
        fromLang: body.fromLang,
        wordStartIndex: body.wordStartIndex,
        ...voice,
      },
    });
  });

  routes.set('GET /static/translation/voice.wav', (ctx) => {
    ctx.res.writeHead(200, { 'content-type': 'audio/wav', 'access-control-allow-origin': '*' });
    ctx.res.end(wav());
  });

  routes.set('POST /api/translate/book/v1/translate', (ctx) => {
    const body = parse(ctx.body);
    const bookId = String(body.bookId ?? '');
    if (knobs.requireBoundFile && !hasBoundFile(bookId)) return answer(ctx, { code: 210002, message: 'book file not found' });
    const to = typeof body.toLang === 'string' && body.toLang ? body.toLang : 'en';
    const paragraphs = Array.isArray(body.paragraphs) ? (body.paragraphs as { cfi?: string; text?: string }[]) : [];
    if (knobs.book === 'empty-paragraphs') return answer(ctx, { code: 0, data: { paragraphs: [] } });
    answer(ctx, {
      code: 0,
      data: {
        paragraphs: paragraphs.map((p) => {
          let translation = translateMarked(String(p.text ?? ''), to);
          if (knobs.book === 'drop-closing') translation = translation.replace(/\[\[\/FMT_\d+\]\](?!.*\[\[\/FMT_)/, '');
          return knobs.book === 'no-cfi' ? { translation } : { cfi: p.cfi, translation };
        }),
      },
    });
  });

  routes.set('POST /__fake/translation/knobs', (ctx) => {
    const body = parse(ctx.body);
    knobs = {
      book: (body.book as TranslationKnobs['book']) ?? (body.book === null ? null : knobs.book),
      txt: (body.txt as TranslationKnobs['txt']) ?? (body.txt === null ? null : knobs.txt),
      requireBoundFile: typeof body.requireBoundFile === 'boolean' ? body.requireBoundFile : knobs.requireBoundFile,
    };
    answer(ctx, knobs);
  });
  onReset(routes, () => {
    knobs = defaults();
  });
}
