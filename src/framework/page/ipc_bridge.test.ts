// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, expect, test } from 'vitest';
import { runScript } from './load.ts';

const relayed: unknown[] = [];

function source(name: string): string {
  return readFileSync(join(process.cwd(), 'src/framework/page', `${name}.js`), 'utf8');
}

beforeAll(() => {
  // One world stands in for both: the relay sees the shell's handler.
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { ipc: { postMessage: (text: unknown) => relayed.push(text) } },
  };
  runScript(source('ipc_relay'));
  runScript(source('ipc_bridge'));
});

test('window.ipc.postMessage reaches the handler as text, in order', () => {
  const ipc = (window as unknown as { ipc: { postMessage(text: unknown): void } }).ipc;
  ipc.postMessage('{"cmd":"a"}');
  ipc.postMessage(42);
  expect(relayed).toEqual(['{"cmd":"a"}', '42']);
});

test('page scripts cannot replace window.ipc or its sender, nor break it by patching dispatchEvent', () => {
  const before = (window as unknown as { ipc: unknown }).ipc;
  expect(() => {
    'use strict';
    (window as unknown as { ipc: unknown }).ipc = { postMessage() {} };
  }).toThrow();
  expect(() => Object.defineProperty(window, 'ipc', { value: {} })).toThrow();
  expect(Object.isFrozen(before)).toBe(true);
  const original = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = () => false;
  try {
    relayed.length = 0;
    (window as unknown as { ipc: { postMessage(text: string): void } }).ipc.postMessage('x');
  } finally {
    EventTarget.prototype.dispatchEvent = original;
  }
  expect(relayed).toEqual(['x']);
});

test('a getter on Object.prototype for an event option never sees the text', () => {
  const seen: unknown[] = [];
  const names = ['bubbles', 'cancelable', 'composed', 'detail'];
  for (const name of names) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get(this: { detail?: unknown }) {
        seen.push(Object.getOwnPropertyDescriptor(this, 'detail')?.value);
        return undefined;
      },
      // The event's own fields are set on objects of the engine as well.
      set(this: object, value: unknown) {
        Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
      },
    });
  }
  try {
    relayed.length = 0;
    (window as unknown as { ipc: { postMessage(text: string): void } }).ipc.postMessage('{"k":"secret"}');
  } finally {
    for (const name of names) delete (Object.prototype as Record<string, unknown>)[name];
  }
  expect(relayed).toEqual(['{"k":"secret"}']);
  expect(seen.filter((value) => value !== undefined)).toEqual([]);
});

test('no listener of the page hears the texts', () => {
  const heard: string[] = [];
  const hear = (event: Event) => heard.push(event.type);
  for (const target of [window, document, document.documentElement]) {
    for (const type of ['__folivox_ipc__', '__folivox_ipc_channel__', '__folivox_ipc_ready__']) {
      target.addEventListener(type, hear, true);
      target.addEventListener(type, hear);
    }
  }
  relayed.length = 0;
  (window as unknown as { ipc: { postMessage(text: string): void } }).ipc.postMessage('{"k":"secret"}');
  expect(relayed).toEqual(['{"k":"secret"}']);
  expect(heard).toEqual([]);
  // A page that fakes the relay's greeting gets no second meeting.
  document.dispatchEvent(new CustomEvent('__folivox_ipc_ready__'));
  expect(heard.length).toBeGreaterThan(0);
  expect(heard.every((type) => type === '__folivox_ipc_ready__')).toBe(true);
  expect(document.querySelector('folivox-ipc')).toBeNull();
});

test('events that carry no text are not relayed', () => {
  relayed.length = 0;
  document.dispatchEvent(new CustomEvent('__folivox_ipc__', { detail: { cmd: 'x' } }));
  expect(relayed).toEqual([]);
});
