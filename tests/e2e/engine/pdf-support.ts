// The PDF pages of the engine harness: the library's vendor files in the
// served public/ tree, fixtures served to the page by name.
import { fixtureBytes } from '../../../tools/fixtures/index.ts';
import { useEngineHarness, type EngineHarness } from './server.ts';

export const WORKER_PATH = '/vendor/pdfjs/pdf.worker.min.mjs';

const built = new Map<string, Promise<Uint8Array>>();
const bytesOf = (name: string) => {
  let bytes = built.get(name);
  if (!bytes) built.set(name, (bytes = fixtureBytes(name)));
  return bytes;
};

/**
 * Like `useEngineHarness`, but pages open on the PDF harness. `shared()`
 * gives one page for the whole file, for tests that reset what they use.
 */
export function usePdfHarness(): { open(): Promise<EngineHarness>; shared(): Promise<EngineHarness> } {
  const engine = useEngineHarness();
  let shared: Promise<EngineHarness> | null = null;
  const open = async () => {
    const h = await engine.open();
    await h.page.route('**/__fixtures/*', async (route) => {
      const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop()!);
      await route.fulfill({ status: 200, contentType: 'application/pdf', body: Buffer.from(await bytesOf(name)) });
    });
    // The first load of the page's modules can be slow on a busy machine.
    await h.page.goto(`${h.origin}/tests/e2e/engine/harness/pdf.html`, { timeout: 90_000 });
    await h.page.waitForFunction(() => document.documentElement.dataset.ready === 'true' && !!window.pdfHarness, null, {
      timeout: 90_000,
    });
    return h;
  };
  const share = () => {
    shared ??= open().catch((error: unknown) => {
      shared = null;
      throw error;
    });
    return shared;
  };
  return { open, shared: share };
}

/** Whether the library fell back to running its worker on the page's thread. */
export const fakeWorker = (h: EngineHarness) => h.console.some((line) => /fake worker/i.test(line));
