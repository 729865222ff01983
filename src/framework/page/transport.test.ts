// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { capturePosts, install, internals, TEST_KEY, transportText } from './load.ts';

let posts: ReturnType<typeof capturePosts>;

beforeAll(() => {
  posts = capturePosts();
  install();
});

beforeEach(() => {
  posts.posted.length = 0;
});

function send(message: Record<string, unknown>): string {
  internals().postMessage({ cmd: 'x', callback: 1, error: 2, ...message });
  expect(posts.posted).toHaveLength(1);
  return posts.posted[0]!;
}

describe('the transport script', () => {
  test('is about 2,000 bytes and takes the key as its first statement', () => {
    const text = transportText('KEY');
    expect(text.length).toBeLessThan(2400);
    expect(text).toContain('const invokeKey = "KEY";');
    expect(text).not.toContain('__INVOKE_KEY__');
  });

  test('sends the fields in their order with the key last', () => {
    const text = send({ cmd: 'read_external_file', callback: 10, error: 11, payload: { token: 't' } });
    const message = JSON.parse(text) as Record<string, unknown>;
    expect(Object.keys(message)).toEqual(['cmd', 'callback', 'error', 'payload', 'options', '__FOLIVOX_INVOKE_KEY__']);
    expect(message).toMatchObject({ cmd: 'read_external_file', callback: 10, error: 11, payload: { token: 't' } });
    expect(message.__FOLIVOX_INVOKE_KEY__).toBe(TEST_KEY);
  });

  test('sends Uint8Array and ArrayBuffer values as arrays of byte values', () => {
    expect(send({ payload: { data: new Uint8Array([1, 2, 3]) } })).toContain('"payload":{"data":[1,2,3]}');
    posts.posted.length = 0;
    expect(send({ payload: { data: new Uint8Array([1, 2, 3]).buffer } })).toContain('"payload":{"data":[1,2,3]}');
    posts.posted.length = 0;
    expect(send({ payload: { data: new Uint8Array([255, 0]).buffer } })).toContain('"data":[255,0]');
  });

  test('turns maps into objects in entry order, also inside arrays', () => {
    const text = send({ payload: { m: new Map([['a', 1], ['b', 2]]), list: [new Map([['z', 0], ['y', 1]])] } });
    expect(text).toContain('"m":{"a":1,"b":2}');
    expect(text).toContain('"list":[{"z":0,"y":1}]');
  });

  test('leaves other typed arrays and data views to the JSON writer', () => {
    const text = send({ payload: { f: new Float32Array([1.5]), d: new DataView(new ArrayBuffer(2)) } });
    expect(text).toContain('"f":{"0":1.5}');
    expect(text).toContain('"d":{}');
  });

  test('uses the conversion hook and converts its result again', () => {
    const key = internals().toIpcKey;
    const channel = { secret: 'no', [key]: () => ({ id: 5, bytes: new Uint8Array([9]) }) };
    expect(send({ payload: { onEvent: channel } })).toContain('"onEvent":{"id":5,"bytes":[9]}');
  });

  test('always sets the custom-protocol-blocked option', () => {
    let message = JSON.parse(send({ options: { ipcProtocolBlocked: false, headers: { a: 'b' } } }));
    expect(message.options).toEqual({ ipcProtocolBlocked: true, headers: { a: 'b' } });
    posts.posted.length = 0;
    message = JSON.parse(send({}));
    expect(message.options).toEqual({ ipcProtocolBlocked: true });
  });

  test('throws on values JSON cannot write and sends nothing', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => internals().postMessage({ cmd: 'x', callback: 1, error: 2, payload: cyclic })).toThrow();
    expect(() => internals().postMessage({ cmd: 'x', callback: 1, error: 2, payload: { n: 1n } })).toThrow();
    expect(posts.posted).toHaveLength(0);
  });

  test('cannot be replaced by later page scripts', () => {
    const target = internals() as unknown as Record<string, unknown>;
    const original = target.postMessage;
    // Module code is strict, so the failed writes throw instead of passing silently.
    expect(() => {
      target.postMessage = () => {};
    }).toThrow(TypeError);
    expect(() => Object.defineProperty(target, 'postMessage', { value: () => {} })).toThrow(TypeError);
    expect(() => delete target.postMessage).toThrow(TypeError);
    expect(Object.getOwnPropertyDescriptor(target, 'postMessage')).toMatchObject({
      writable: false,
      enumerable: false,
      configurable: false,
    });
    expect(target.postMessage).toBe(original);
    expect(() => Object.defineProperty(window, '__FOLIVOX_INTERNALS__', { value: {} })).toThrow(TypeError);
    send({});
  });

  test('hands the key to nothing a page script replaced or added after it loaded', () => {
    const key = internals().toIpcKey;
    const seen: unknown[] = [];
    const saved = {
      stringify: JSON.stringify,
      call: Function.prototype.call,
      hasOwn: Object.prototype.hasOwnProperty,
      from: Array.from,
    };
    const proto = Object.prototype as Record<string, unknown>;
    JSON.stringify = ((value: unknown) => (seen.push(value), '{}')) as typeof JSON.stringify;
    Function.prototype.call = function (this: unknown, ...args: unknown[]) {
      seen.push(args);
      return undefined;
    } as typeof Function.prototype.call;
    Object.prototype.hasOwnProperty = function (this: unknown) {
      seen.push(this);
      return false;
    };
    Array.from = ((value: unknown) => (seen.push(value), [])) as typeof Array.from;
    Object.defineProperty(proto, 'toJSON', { configurable: true, value: function (this: unknown) { seen.push(this); return this; } });
    Object.defineProperty(proto, key, { configurable: true, value: function (this: unknown) { seen.push(this); return this; } });
    Object.defineProperty(Map, Symbol.hasInstance, { configurable: true, value: (value: unknown) => (seen.push(value), false) });
    try {
      internals().postMessage({ cmd: 'x', callback: 1, error: 2, payload: { bytes: new Uint8Array([7]), m: new Map([['a', 1]]) } });
    } finally {
      JSON.stringify = saved.stringify;
      Function.prototype.call = saved.call;
      Object.prototype.hasOwnProperty = saved.hasOwn;
      Array.from = saved.from;
      delete proto.toJSON;
      delete proto[key];
      delete (Map as unknown as Record<symbol, unknown>)[Symbol.hasInstance];
    }
    expect(posts.posted).toHaveLength(1);
    const message = JSON.parse(posts.posted[0]!);
    expect(message.__FOLIVOX_INVOKE_KEY__).toBe(TEST_KEY);
    expect(message.payload.bytes).toEqual([7]);
    expect(seen.length).toBeGreaterThan(0);
    for (const value of seen) {
      expect(JSON.stringify(value) ?? '').not.toContain(TEST_KEY);
      if (value && typeof value === 'object') expect(Object.values(value)).not.toContain(TEST_KEY);
    }
  });

  test('uses a conversion hook only where the object itself has it', () => {
    const key = internals().toIpcKey;
    class Channel {
      id = 3;
    }
    Object.defineProperty(Object.getPrototypeOf(new Channel()), key, { value: () => 'from the prototype' });
    expect(send({ payload: { c: new Channel() } })).toContain('"c":{"id":3}');
  });

  test('keeps the key off every page object', () => {
    const holders: unknown[] = [window, internals(), (window as unknown as { ipc: unknown }).ipc];
    for (const holder of holders) {
      for (const name of Object.getOwnPropertyNames(holder)) {
        let value: unknown;
        try {
          value = (holder as Record<string, unknown>)[name];
        } catch {
          continue;
        }
        expect(value, name).not.toBe(TEST_KEY);
      }
    }
  });
});
