// Test equipment: a service over a database of its own, and the reading
// engine's DOM parser in a node test.
import { JSDOM } from 'jsdom';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { freshName, readAll } from '../db/testing.ts';
import type { FileRecord } from '../db/index.ts';
import { AppFileSystem } from './file-system.ts';
import { WebAppService, type AppServiceDeps } from './web-app-service.ts';

export function installDomParser(): void {
  const { window } = new JSDOM('');
  Object.assign(globalThis, { DOMParser: window.DOMParser, XMLSerializer: window.XMLSerializer });
}

export function serviceOfOwnDatabase(deps: AppServiceDeps = {}) {
  const db = freshName('appservice');
  const fs = new AppFileSystem(db);
  return { db, fs, service: new WebAppService(fs, deps) };
}

export async function fixtureFile(fixture: string, name = fixture, type = ''): Promise<File> {
  return new File([(await fixtureBytes(fixture)) as Uint8Array<ArrayBuffer>], name, { type });
}

export async function fileKeys(db: string): Promise<string[]> {
  return (await readAll<FileRecord>(db, 'files')).map((r) => r.path).sort();
}
