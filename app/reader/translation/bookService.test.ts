import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetUploadRequestsForTests, translateBookInBatches, type BookTranslateDeps } from './bookService.ts';

const options = { bookId: 'b1', bookFileType: 'epub', bookLang: 'en', toLang: 'fr', bookKey: 'k1' };
const paras = (n: number) => Array.from({ length: n }, (_, i) => ({ cfi: `/6/4!/4/${2 * i + 2}`, text: `p${i}` }));
const echo = async (_url: string, body: unknown) => ({
  code: 0,
  data: { paragraphs: (body as { paragraphs: { cfi: string; text: string }[] }).paragraphs.map((p) => ({ cfi: p.cfi, translation: `FR:${p.text}` })) },
});

beforeEach(() => resetUploadRequestsForTests());

describe('translateBookInBatches', () => {
  it('sends slices of 50 one after the other and joins the answers in order', async () => {
    const post = vi.fn<BookTranslateDeps['post']>(echo);
    const answers = await translateBookInBatches(paras(120), options, { post, requestUpload: vi.fn() });
    expect(post.mock.calls.map(([, b]) => (b as { paragraphs: unknown[] }).paragraphs.length)).toEqual([50, 50, 20]);
    expect(post.mock.calls[0]![0]).toBe('/api/translate/book/v1/translate');
    expect(answers.map((a) => a.translation).slice(48, 52)).toEqual(['FR:p48', 'FR:p49', 'FR:p50', 'FR:p51']);
  });

  it('takes answers by cfi, else by position when the counts agree, else empty', async () => {
    const byPosition = vi.fn(async () => ({ code: 0, data: { paragraphs: [{ translation: 'one' }, { translation: 'two' }] } }));
    expect((await translateBookInBatches(paras(2), options, { post: byPosition, requestUpload: vi.fn() })).map((a) => a.translation)).toEqual(['one', 'two']);
    const short = vi.fn(async () => ({ code: 0, data: { paragraphs: [{ translation: 'one' }] } }));
    expect((await translateBookInBatches(paras(2), options, { post: short, requestUpload: vi.fn() })).map((a) => a.translation)).toEqual(['', '']);
  });

  it('a missing book asks for one upload per book key and retries once', async () => {
    const missing = { code: 210002, message: 'no book' };
    const post = vi.fn<BookTranslateDeps['post']>().mockRejectedValueOnce(missing).mockImplementation(echo);
    const requestUpload = vi.fn();
    await translateBookInBatches(paras(1), options, { post, requestUpload });
    expect([requestUpload.mock.calls, post.mock.calls.length]).toEqual([[['k1']], 2]);
    const again = vi.fn<BookTranslateDeps['post']>().mockRejectedValue(missing);
    await expect(translateBookInBatches(paras(1), options, { post: again, requestUpload })).rejects.toBe(missing);
    expect([requestUpload.mock.calls.length, again.mock.calls.length]).toEqual([1, 1]);
  });

  it.each([
    ['an empty answer', async () => ({ code: 0, data: { paragraphs: [] } })],
    ['a failure', async () => Promise.reject(new Error('down'))],
  ])('%s is retried once, then passed on', async (_, reply) => {
    const post = vi.fn<BookTranslateDeps['post']>(reply);
    await expect(translateBookInBatches(paras(1), options, { post, requestUpload: vi.fn() })).rejects.toThrow();
    expect(post).toHaveBeenCalledTimes(2);
  });

  it('needs the book id and file type', async () => {
    await expect(translateBookInBatches(paras(1), { ...options, bookId: '' }, { post: vi.fn(), requestUpload: vi.fn() })).rejects.toThrow(
      '[book-translate] bookId and bookFileType are required',
    );
  });
});
