import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const root = fileURLToPath(new URL('.', import.meta.url));
const alias = { '@': root };

// Each browser worker runs a Chromium, a fake service and often a dev server,
// so half the cores (the ones this process may use) serve them; at least two,
// as much of a browser test is waiting. FOLIVOX_BROWSER_WORKERS sets it.
const browserWorkers = Number(process.env.FOLIVOX_BROWSER_WORKERS) || Math.max(2, Math.floor(availableParallelism() / 2));

// Two runners: unit tests beside the code (node by default; a file asks for
// jsdom with a `@vitest-environment jsdom` comment), and browser tests that
// drive Debian's Chromium through playwright-core against the built dist/.
export default defineConfig({
  test: {
    projects: [
      {
        resolve: { alias },
        test: {
          name: 'unit',
          environment: 'node',
          include: ['{app,core,reader-engine,tts,tools,src}/**/*.test.{ts,tsx,js}'],
          globalSetup: ['tools/fake-service/vitest-global-setup.ts'],
        },
      },
      {
        resolve: { alias },
        test: {
          name: 'browser',
          environment: 'node',
          include: ['tests/e2e/**/*.e2e.ts'],
          // Builds what every suite reads from the checkout before any of them starts.
          globalSetup: ['tests/e2e/support/global-setup.ts'],
          testTimeout: 60_000,
          // Suites start Chromium and a fake service process in their hooks.
          hookTimeout: 120_000,
          // A page's state can take seconds to arrive on a busy machine, as
          // Playwright's own waits (30 s) allow for.
          expect: { poll: { timeout: 30_000 } },
          // A real browser on a loaded machine misses a moment now and then;
          // one more run tells that from a fault, and scripts/test names
          // every test that needed it.
          retry: 1,
          // Suites are independent (own browser, fake service, ports, temporary
          // folders, dev-server cache), so files run side by side.
          maxWorkers: browserWorkers,
          // Its worker count differs from the unit project's.
          sequence: { groupOrder: 1 },
        },
      },
    ],
  },
});
