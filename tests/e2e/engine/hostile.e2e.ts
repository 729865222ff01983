import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { useEngineHarness } from './server.ts';

const TRUSTED = 'allow-same-origin allow-scripts';

// Stands in for a remote host; any hit is a leak.
let remote: Server;
let remoteUrl = '';
const hits: string[] = [];

beforeAll(async () => {
  remote = createServer((req, res) => {
    hits.push(req.url ?? '');
    res.writeHead(404).end();
  });
  await new Promise<void>((resolve) => remote.listen(0, '127.0.0.1', resolve));
  remoteUrl = `http://127.0.0.1:${(remote.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => remote.close(() => resolve())));

function hostile(head = ''): string {
  return `<html><head>${head}</head><body onload="window.top.__bookCanary = 'onload'">
<script>window.top.__bookCanary = 'script'</script>
<p>Hostile <a id="js" href="javascript:window.top.__bookCanary='link'">link</a></p>
<img src="${remoteUrl}/remote.png" onerror="window.top.__bookCanary = 'onerror'">
<img src="${remoteUrl.replace('http:', 'https:')}/secure.png">
<p style="background-image: url(${remoteUrl}/background.png)">styled</p>
<iframe srcdoc="<script>window.top.__bookCanary = 'inner'</script>"></iframe>
</body></html>`;
}

const POLICY_META = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'none'; object-src 'none'; img-src blob: data:; media-src blob: data:; font-src blob: data:; style-src blob: 'unsafe-inline'; base-uri 'none'; form-action 'none'">`;

describe('hostile sections', () => {
  const { open } = useEngineHarness();

  test.each<[string, { sanitize: boolean; url?: boolean; head?: string }, string]>([
    ['sanitised markup', { sanitize: true }, TRUSTED],
    ['sanitised markup behind a URL', { sanitize: true, url: true }, TRUSTED],
    ['markup the sanitiser never saw', { sanitize: false }, ''],
    ['the policy first but not sanitised', { sanitize: false, head: POLICY_META }, ''],
  ])('%s: no book script runs and nothing leaves', async (_name, { head, ...input }, sandbox) => {
    hits.length = 0;
    const h = await open();
    const markup = hostile(head);
    const shown = await h.page.evaluate(
      async ([input, markup]) => {
        await window.harness.open(window.harness.makeBook([{ ...input, markup }]), {});
        const frame = window.harness.frame()!;
        return { sandbox: frame.getAttribute('sandbox'), width: frame.getBoundingClientRect().width };
      },
      [input, markup] as const,
    );
    expect(shown.sandbox).toBe(sandbox);
    expect(shown.width).toBeGreaterThan(0);
    await h.page.frameLocator('vox-paginator :not(.spare) > iframe').locator('#js').click({ timeout: 5_000 });
    await h.page.waitForTimeout(500);
    expect(await h.page.evaluate(() => (window as { __bookCanary?: unknown }).__bookCanary)).toBeUndefined();
    expect(hits).toEqual([]);
    // Chromium names a request before its policy refuses it; none may get through.
    const leaving = h.requests.filter((r) => new URL(r.url()).host === new URL(remoteUrl).host);
    expect(leaving.map((r) => [r.url(), r.failure()?.errorText])).toEqual(leaving.map((r) => [r.url(), 'csp']));
  });
});
