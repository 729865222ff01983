// Feedback in Chromium, signed in, against the fake service: an image ticket
// waits for its upload before it can be sent and then says "Message Sent",
// the log archive goes up beside it, and a support reply raises the badge at
// the next 300 s poll.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { shelfReady, signedInAnswers } from './support/reader-session.ts';

const ACCOUNT = 'acc-feedback';
// A 1 x 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
// An empty zip archive: the shell's log bundle without a manifest.
const EMPTY_ZIP = [0x50, 0x4b, 0x05, 0x06, ...new Array(18).fill(0)];

describe('feedback', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });

  async function open(): Promise<AppPage> {
    const app = await suite.start('/library', {
      answers: {
        ...signedInAnswers(ACCOUNT, suite.service.baseUrl),
        prepare_feedback_diagnostic_logs: { bytes: EMPTY_ZIP },
      },
    });
    await shelfReady(app);
    return app;
  }

  test('an image ticket: submit waits for the upload, then "Message Sent"; the log archive goes up', async () => {
    const app = await open();
    // the image's upload answers after a while, so the sheet can be seen waiting
    await suite.service.setScenario({
      rules: [{ method: 'PUT', pathPattern: '/api/files/uploads/chunk/:uploadId/:index', apply: true, delayMs: 2500, body: { code: 0, data: { index: 0 } }, times: 1 }],
    });
    await app.page.locator('.feedback-entry').click();
    await app.page.getByTestId('feedback-new').click();
    await app.page.getByTestId('feedback-text').fill('The page turns twice when I press the arrow key.');
    await app.page.getByTestId('feedback-file-input').setInputFiles({ name: 'shot.png', mimeType: 'image/png', buffer: PNG });
    await app.page.locator('[data-testid="feedback-attachment"][data-status="uploading"]').waitFor();
    expect(await app.page.getByTestId('feedback-submit').isDisabled()).toBe(true);
    await app.page.locator('[data-testid="feedback-attachment"][data-status="done"]').waitFor({ timeout: 15_000 });
    await app.page.getByTestId('feedback-submit').click();
    await app.page.getByText('Message Sent').waitFor();

    const tickets = JSON.parse((await suite.service.request('GET', '/__fake/tickets')).body).data as { question: string; messages: { type: string; content: { txt?: string } }[] }[];
    expect(tickets).toHaveLength(1);
    expect(tickets[0]!.question).toBe('The page turns twice when I press the arrow key.');
    expect(tickets[0]!.messages.filter((m) => m.type === 'IMG').map((m) => m.content.txt)).toEqual([expect.stringMatching(/^file-/)]);
    // the log archive: an encrypted zip sent as a "log" upload
    await expect
      .poll(async () => (await suite.service.requests()).filter((r) => r.path.startsWith('/api/files/uploads/') && /"bizType":"log"/.test(r.body ?? '')).length)
      .toBeGreaterThan(0);
    expect(app.errors).toEqual([]);
  });

  test('a support reply shows on the badge at the next 300 s poll', async () => {
    const app = await open();
    await app.page.clock.install();
    await app.page.reload();
    await shelfReady(app);
    await app.page.locator('.feedback-entry').click();
    await app.page.getByTestId('feedback-new').click();
    await app.page.getByTestId('feedback-text').fill('Where are my notes?');
    await app.page.getByTestId('feedback-submit').click();
    await app.page.getByText('Message Sent').waitFor();
    await app.page.keyboard.press('Escape');
    await suite.service.request('POST', '/__fake/tickets/reply');
    const badge = app.page.getByTestId('feedback-badge').locator('.ant-badge-count');
    expect(await badge.count()).toBe(0);
    await app.page.clock.fastForward(300_000);
    await expect.poll(() => badge.textContent()).toBe('1');
  });
});
