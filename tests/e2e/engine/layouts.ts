// Node-side helpers of the fixed-size renderer tests: fixture bytes for the
// page, and the page's layout helpers once they are in.
import { fixtureBytes } from '../../../tools/fixtures/index.ts';
import type { EngineHarness } from './server.ts';

const cache = new Map<string, string>();

export async function fixture64(name: string): Promise<string> {
  let base64 = cache.get(name);
  if (!base64) cache.set(name, (base64 = Buffer.from(await fixtureBytes(name)).toString('base64')));
  return base64;
}

export async function layoutsReady(h: EngineHarness): Promise<EngineHarness> {
  await h.page.waitForFunction(() => document.documentElement.dataset.layoutsReady === 'true');
  return h;
}

/** Resizes the stage the renderer fills, and waits for the layout to follow. */
export async function stageSize(h: EngineHarness, width: number, height: number): Promise<void> {
  await h.page.evaluate(
    async ([width, height]) => {
      const stage = document.getElementById('stage')!;
      stage.style.width = `${width}px`;
      stage.style.height = `${height}px`;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    },
    [width, height] as const,
  );
}
