// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { bootstrapText, capturePosts, install, internals, runScript } from './load.ts';

let posts: ReturnType<typeof capturePosts>;

beforeAll(() => {
  posts = capturePosts();
  install();
});

afterEach(() => {
  posts.posted.length = 0;
  vi.unstubAllGlobals();
});

function lastMessage(): { cmd: string; callback: number; error: number; payload: unknown } {
  return JSON.parse(posts.posted.at(-1)!);
}

describe('the bootstrap page object', () => {
  test('resolves a call through its callback id and forgets both ids', async () => {
    const result = internals().invoke('desktop_window_state');
    const { cmd, callback, error, payload } = lastMessage();
    expect(cmd).toBe('desktop_window_state');
    expect(payload).toEqual({});
    expect(callback).not.toBe(error);
    internals().runCallback(callback, { platform: 'windows' });
    await expect(result).resolves.toEqual({ platform: 'windows' });
    // Both ids are gone: late answers find nothing to run.
    expect(() => internals().runCallback(error, 'late')).not.toThrow();
    expect(() => internals().runCallback(callback, 'again')).not.toThrow();
  });

  test('rejects a call through its error id', async () => {
    const result = internals().invoke('x', { a: 1 });
    const { error, payload } = lastMessage();
    expect(payload).toEqual({ a: 1 });
    internals().runCallback(error, 'App commands are only available to the main window');
    await expect(result).rejects.toBe('App commands are only available to the main window');
  });

  test('rejects when the message cannot be written', async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(internals().invoke('x', cyclic)).rejects.toBeInstanceOf(TypeError);
  });

  test('fetches byte answers once and hands over a Uint8Array', async () => {
    const fetchMock = vi.fn(async () => new Response(new Uint8Array([1, 2, 3])));
    vi.stubGlobal('fetch', fetchMock);
    const result = internals().invoke('read_external_file', { token: 't' });
    const { callback, error } = lastMessage();
    internals().runBytesCallback(callback, error, 'folivox-app://localhost/__folivox/bytes/abc');
    const bytes = await result;
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes as Uint8Array)).toEqual([1, 2, 3]);
    expect(fetchMock).toHaveBeenCalledWith('folivox-app://localhost/__folivox/bytes/abc');
  });

  test('rejects when a byte answer cannot be fetched', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('gone', { status: 404 })));
    const result = internals().invoke('read_external_file');
    const { callback, error } = lastMessage();
    internals().runBytesCallback(callback, error, 'folivox-app://localhost/__folivox/bytes/abc');
    await expect(result).rejects.toMatch(/404/);
  });

  test('dispatches events to the listed handlers with event, id and payload', () => {
    const first = vi.fn();
    const second = vi.fn();
    const a = internals().transformCallback(first);
    const b = internals().transformCallback(second);
    internals().dispatchEvent('folivox://external-files', null, [[1, a], [2, b]]);
    internals().dispatchEvent('folivox://external-files', null, [[1, a]]);
    expect(first).toHaveBeenCalledTimes(2);
    expect(first).toHaveBeenCalledWith({ event: 'folivox://external-files', id: 1, payload: null });
    expect(second).toHaveBeenCalledOnce();
    expect(second).toHaveBeenCalledWith({ event: 'folivox://external-files', id: 2, payload: null });
    internals().unregisterCallback(a);
    internals().dispatchEvent('folivox://external-files', null, [[1, a]]);
    expect(first).toHaveBeenCalledTimes(2);
  });

  test('a once-callback runs a single time; ids are fresh', () => {
    const fn = vi.fn();
    const id = internals().transformCallback(fn, true);
    internals().runCallback(id, 1);
    internals().runCallback(id, 2);
    expect(fn).toHaveBeenCalledOnce();
    const ids = new Set(Array.from({ length: 100 }, () => internals().transformCallback(() => {})));
    expect(ids.size).toBe(100);
  });

  test('running the bootstrap again keeps the first page object', () => {
    const before = internals();
    runScript(bootstrapText());
    expect(internals()).toBe(before);
  });
});
