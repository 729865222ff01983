// @vitest-environment jsdom
// The bridge's script may run before the relay's: texts posted meanwhile
// must still arrive, in order, once the relay is there.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { runScript } from './load.ts';

function source(name: string): string {
  return readFileSync(join(process.cwd(), 'src/framework/page', `${name}.js`), 'utf8');
}

test('texts posted before the relay runs are handed over when it does', () => {
  const relayed: unknown[] = [];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { ipc: { postMessage: (text: unknown) => relayed.push(text) } },
  };
  runScript(source('ipc_bridge'));
  const ipc = (window as unknown as { ipc: { postMessage(text: unknown): void } }).ipc;
  ipc.postMessage('{"cmd":"first"}');
  ipc.postMessage('{"cmd":"second"}');
  expect(relayed).toEqual([]);

  runScript(source('ipc_relay'));
  expect(relayed).toEqual(['{"cmd":"first"}', '{"cmd":"second"}']);
  ipc.postMessage('{"cmd":"third"}');
  expect(relayed).toEqual(['{"cmd":"first"}', '{"cmd":"second"}', '{"cmd":"third"}']);
});
