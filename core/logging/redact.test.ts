import { describe, expect, it } from 'vitest';
import { redactText, sanitize } from './redact.ts';

describe('redactText', () => {
  it.each([
    ['a Windows path', 'open failed: C:\\Users\\ann\\Books\\x.epub now', 'open failed: [LOCAL_PATH] now'],
    ['a forward-slash drive path', 'at D:/books/a b', 'at [LOCAL_PATH] b'],
    ['a UNC path', '\\\\server\\share\\doc', '[LOCAL_PATH]'],
    ['a home path up to the quote', 'read "/home/ann/notes.md" failed', 'read "[LOCAL_PATH]" failed'],
    ['a macOS volume path', 'on /Volumes/USB/x', 'on [LOCAL_PATH]'],
    ['other absolute paths untouched', 'GET /api/configs', 'GET /api/configs'],
    ['a URL is no drive path', 'see https://example.test/a', 'see https://example.test/a'],
    ['a book file name', 'imported My Book.pdf and b.AZW3', 'imported My [FILE] and [FILE]'],
    ['query tokens', '/cb?code=abc&state=xyz&access-token=1&refreshtoken=2&page=3', '/cb?code=[REDACTED]&state=[REDACTED]&access-token=[REDACTED]&refreshtoken=[REDACTED]&page=3'],
    ['a bearer token', 'Authorization: Bearer eyJ.a-b_c', 'Authorization: [REDACTED] [REDACTED]'],
    ['a bearer token alone', 'header Bearer eyJ.a-b_c', 'header Bearer [REDACTED]'],
    ['key-value secrets', 'password=hunter2, {token: abc} secret:x', 'password=[REDACTED], {token: [REDACTED]} secret:[REDACTED]'],
    ['quoted JSON secrets', '{"token":"abc","ok":1}', '{"token":"[REDACTED]","ok":1}'],
    ['an e-mail address', 'user ann.b+x@mail.example.com signed in', 'user [EMAIL] signed in'],
  ])('redacts %s', (_name, input, expected) => {
    expect(redactText(input)).toBe(expected);
  });

  it('cuts long texts to 8,192 characters and repairs lone surrogates', () => {
    expect(redactText('a'.repeat(9000))).toHaveLength(8192);
    expect(redactText('x\ud800y')).toBe('x\ufffdy');
  });
});

describe('sanitize', () => {
  const circular: Record<string, unknown> = { a: 1 };
  circular.self = circular;
  const accessor = Object.defineProperty({}, 'live', { get: () => 1, enumerable: true });
  const hostile = new Proxy({}, { ownKeys: () => { throw new Error('no'); } });
  const deep = { a: { b: { c: { d: { e: { f: { g: { h: 1 } } } } } } } };
  const error = new TypeError('failed at C:\\Users\\ann\\x');

  it.each([
    ['sensitive keys', { filePath: '/x', accessToken: 't', user_code: 1, code: 2, errorCode: 'E', email: 'a' }, { filePath: '[REDACTED]', accessToken: '[REDACTED]', user_code: '[REDACTED]', code: '[REDACTED]', errorCode: 'E', email: '[REDACTED]' }],
    ['unsupported values', { f: () => 1, s: Symbol('x'), u: undefined, n: 1n, ok: true, z: null }, { f: '[Unsupported]', s: '[Unsupported]', u: '[Unsupported]', n: '1', ok: true, z: null }],
    ['a cycle', circular, { a: 1, self: '[Circular]' }],
    ['a repeated, non-circular object', { x: { v: 1 }, y: [] }, { x: { v: 1 }, y: [] }],
    ['accessors', accessor, { live: '[Accessor]' }],
    ['a throwing object', hostile, '[Unserializable]'],
    ['nesting below depth 6', deep, { a: { b: { c: { d: { e: { f: { g: '[MAX_DEPTH]' } } } } } } }],
  ])('handles %s', (_name, input, expected) => {
    expect(sanitize(input)).toEqual(expected);
  });

  it('keeps 50 items and keys, and errors as redacted name, message and stack', () => {
    expect(sanitize(Array.from({ length: 60 }, (_, i) => i))).toHaveLength(50);
    expect(Object.keys(sanitize(Object.fromEntries(Array.from({ length: 60 }, (_, i) => [`k${i}`, i]))) as object)).toHaveLength(50);
    const clean = sanitize(error) as Record<string, string>;
    expect(Object.keys(clean)).toEqual(['name', 'message', 'stack']);
    expect(clean.message).toBe('failed at [LOCAL_PATH]');
    expect(clean.stack).not.toContain('Users\\ann');
  });
});
