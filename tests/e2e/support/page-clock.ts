// The page clock that Playwright installs flows with real time until it is
// paused, so a busy machine adds seconds between a test's steps.
import type { Page } from 'playwright-core';

/** Installs the page clock and stops it, so that only runFor() moves it. */
export async function pausedPageClock(page: Page): Promise<void> {
  await page.clock.install();
  // A pause must lie ahead of the flowing clock; one that came too late has
  // stopped it all the same, and the next try starts from there.
  for (let ahead = 1_000; ; ahead *= 4) {
    try {
      return await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ahead);
    } catch (error) {
      if (!/past/.test(String(error)) || ahead > 60_000) throw error;
    }
  }
}
