// Shows generated book files in the harness page: the file is served from
// the harness origin and opened there with its reader.
import { fixtureBytes } from '../../../tools/fixtures/index.ts';
import type { EngineHarness } from './server.ts';

const built = new Map<string, Promise<Uint8Array>>();

/** Serves fixture `name` at the harness origin and answers its URL. */
export async function serveFixture(h: EngineHarness, name: string): Promise<string> {
  let bytes = built.get(name);
  if (!bytes) built.set(name, (bytes = Promise.resolve(fixtureBytes(name))));
  const body = Buffer.from(await bytes);
  const url = `${h.origin}/fixtures/${encodeURIComponent(name)}`;
  await h.page.route(url, (route) => route.fulfill({ body, contentType: 'application/octet-stream' }));
  return url;
}

/** Opens fixture `name` in a fresh vox-paginator at its first section; answers the section count. */
export async function showFixture(h: EngineHarness, name: string, attributes: Record<string, string> = {}): Promise<number> {
  const url = await serveFixture(h, name);
  return h.page.evaluate(
    async ([url, name, attributes]) => {
      const book = await window.harness.books.openFile(url, name);
      await window.harness.open(book, attributes);
      return book.sections.length;
    },
    [url, name, attributes] as const,
  );
}

/** Shows section `index` of the open book; resolves once it has relocated. */
export function showSection(h: EngineHarness, index: number): Promise<void> {
  return h.page.evaluate((index) => window.harness.paginator!.goTo({ index }), index);
}
