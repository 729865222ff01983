// The service's word and sentence translation, with the last answers kept.
import { apiClient, type ApiEnvelope } from '@/core/net';
import { logger } from '@/core/logging';
import { AnswerCache } from './answerCache.ts';

export interface WordTranslationRequest {
  word: string;
  txt: string;
  fromLang: string;
  wordStartIndex: number;
}

export interface WordTranslation {
  normalizedWord?: string;
  wordTrans?: { posTag?: string; translation?: string }[];
  wordTransInTxt?: { translation?: string };
  txtTrans?: string;
  isHasVoice?: boolean;
  voiceUrl?: string;
}

export const CACHED_ANSWER_DELAY_MS = 500;

const cache = new AnswerCache<WordTranslation>(10);

export function cacheKey(req: WordTranslationRequest): string {
  return JSON.stringify({ word: req.word, txt: req.txt, fromLang: req.fromLang, wordStartIndex: req.wordStartIndex });
}

export class TranslationFetchError extends Error {}

export type Post = (url: string, body: unknown) => Promise<unknown>;

const servicePost: Post = (url, body) => apiClient.post(url, body, { silent: true });

/** A cached answer, or the service's; `wait` stands for the cached answer's loading time. */
export async function fetchWordTranslation(
  req: WordTranslationRequest,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((done) => setTimeout(done, ms)),
  post: Post = servicePost,
): Promise<WordTranslation> {
  const key = cacheKey(req);
  const hit = cache.get(key);
  if (hit) {
    logger.info('translation.cache.hit', { fromLang: req.fromLang, word: !!req.word });
    await wait(CACHED_ANSWER_DELAY_MS);
    return hit;
  }
  logger.info('translation.request.started', { fromLang: req.fromLang, word: !!req.word, length: req.txt.length });
  let reply: ApiEnvelope<WordTranslation>;
  try {
    reply = (await post('/api/translator/v1/translate/txt', req)) as ApiEnvelope<WordTranslation>;
  } catch (error) {
    throw new TranslationFetchError(error instanceof Error ? error.message : 'request failed');
  }
  if (String(reply?.code) !== '0') throw new TranslationFetchError(String(reply?.message ?? reply?.msg ?? 'request failed'));
  const data = reply.data ?? {};
  cache.set(key, data);
  logger.info('translation.request.succeeded', { fromLang: req.fromLang });
  return data;
}

export function resetWordTranslationCacheForTests(): void {
  cache.clear();
}
