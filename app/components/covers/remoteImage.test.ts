import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetchImage, imageTypeOf, managedImageKind, MAX_IMAGE_BYTES, redactAddresses } from './remoteImage.ts';
import { normaliseAvatarAddress } from './UserAvatar.tsx';
import { noteServiceOrigin } from '@/core/env/serviceHosts.ts';

const HOST = 'https://oss.example.test';
const STATIC = 'https://static.example.test';
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0];
const bytes = (...values: number[]) => new Uint8Array(values);
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

describe('managed image addresses', () => {
  it.each([
    [`${HOST}/t/book_cover/a.png`, 'cover'],
    [`${HOST}/t/avatar/u.png?x=1`, 'avatar'],
    [`${HOST}/t/other/a.png`, 'image'],
    [`${STATIC}/static/file/default/voice_portrait/1.png`, 'image'],
    [`${STATIC}/t/book_cover/a.png`, 'image'],
    ['http://oss.example.test/t/book_cover/a.png', null],
    ['http://static.example.test/a.png', null],
    ['https://oss.example.test.evil.test/t/book_cover/a.png', null],
    ['https://elsewhere.test/t/book_cover/a.png', null],
    ['data:image/png;base64,AAAA', null],
    ['not an address', null],
  ])('%s is %s', (address, kind) => {
    expect(managedImageKind(address, HOST, STATIC)).toBe(kind);
  });

  it('the service origin the shell resolved counts once it is known', () => {
    const address = 'https://api.example.test/podcast/cover.png';
    expect(managedImageKind(address, HOST, STATIC)).toBeNull();
    noteServiceOrigin('https://api.example.test/');
    try {
      expect(managedImageKind(address, HOST, STATIC)).toBe('image');
      expect(managedImageKind('http://api.example.test/podcast/cover.png', HOST, STATIC)).toBeNull();
    } finally {
      noteServiceOrigin('');
    }
  });

  it('with no hosts configured nothing is managed', () => {
    expect(managedImageKind(`${HOST}/t/book_cover/a.png`, '', '')).toBeNull();
  });
});

describe('image types', () => {
  it.each([
    ['PNG', bytes(...PNG), null, 'image/png'],
    ['JPEG', bytes(0xff, 0xd8, 0xff, 0xe0), 'text/plain', 'image/jpeg'],
    ['GIF', bytes(...ascii('GIF89a')), null, 'image/gif'],
    ['WEBP', bytes(...ascii('RIFF'), 0, 0, 0, 0, ...ascii('WEBP')), null, 'image/webp'],
    ['AVIF', bytes(0, 0, 0, 0x1c, ...ascii('ftypavif')), null, 'image/avif'],
    ['unknown bytes, an image type answered', bytes(1, 2, 3), 'image/svg+xml; charset=utf-8', 'image/svg+xml'],
    ['unknown bytes, no image type', bytes(1, 2, 3), 'text/html', null],
  ])('%s', (_name, data, answered, type) => {
    expect(imageTypeOf(data, answered)).toBe(type);
  });
});

describe('fetching an image', () => {
  afterEach(() => vi.useRealTimers());
  const answer = (status: number, body: Uint8Array, type = 'application/octet-stream') =>
    vi.fn(async () => new Response(body as BodyInit, { status, headers: { 'content-type': type } })) as unknown as typeof fetch;

  it('answers bytes and type, asked without credentials', async () => {
    const fetcher = answer(200, bytes(...PNG));
    expect(await fetchImage(`${HOST}/t/book_cover/a.png`, new AbortController().signal, fetcher)).toMatchObject({ type: 'image/png' });
    expect(vi.mocked(fetcher).mock.calls[0]![1]).toMatchObject({ credentials: 'omit' });
  });

  it.each([
    ['a 404', answer(404, bytes(...PNG)), 'Image request failed: HTTP 404'],
    ['no image', answer(200, bytes(...ascii('<html>')), 'text/html'), 'Invalid image response'],
    ['an empty answer', answer(200, bytes()), 'Invalid image response'],
    ['more than 10 MiB', answer(200, new Uint8Array(MAX_IMAGE_BYTES + 1).fill(0x89)), 'Invalid image response'],
  ])('%s fails', async (_name, fetcher, message) => {
    await expect(fetchImage(`${HOST}/t/book_cover/a.png`, new AbortController().signal, fetcher)).rejects.toThrow(message);
  });

  it('a request without an answer for 15 s times out', async () => {
    vi.useFakeTimers();
    const hanging = ((_: unknown, init: RequestInit) =>
      new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(init.signal!.reason)))) as unknown as typeof fetch;
    const result = fetchImage(`${HOST}/t/book_cover/a.png`, new AbortController().signal, hanging);
    const settled = expect(result).rejects.toThrow('Image request timed out');
    await vi.advanceTimersByTimeAsync(15_000);
    await settled;
  });
});

describe('what the log and the avatar see', () => {
  it('errors lose their addresses', () => {
    expect(redactAddresses('failed https://oss.test/t/avatar/u.png?sig=1 and blob:https://app/x')).toBe('failed [IMAGE_URL] and [IMAGE_URL]');
  });

  it.each([
    ['  //oss.test/t/avatar/u.png ', 'https://oss.test/t/avatar/u.png'],
    ['http://oss.test/t/avatar/u.png', 'https://oss.test/t/avatar/u.png'],
    ['https://oss.test/a.png', 'https://oss.test/a.png'],
    [null, ''],
  ])('avatar %s', (given, wanted) => {
    expect(normaliseAvatarAddress(given)).toBe(wanted);
  });
});
