import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const root = fileURLToPath(new URL('.', import.meta.url));
const alias = { '@': root };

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
          fileParallelism: false,
        },
      },
    ],
  },
});
