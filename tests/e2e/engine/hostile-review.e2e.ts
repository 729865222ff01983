import { describe, expect, test } from 'vitest';
import { FRAGMENT_TEXT } from '../../../tools/fixtures/epub/index.ts';
import { FREEZE_BOOKS, PAYLOAD_BOOKS } from '../../../tools/fixtures/hostile/index.ts';
import { fixtureBytes } from '../../../tools/fixtures/index.ts';
import { BOOK_POLICY } from '../../../reader-engine/sanitize/index.ts';
import { useEngineHarness, type EngineHarness } from './server.ts';

const TRUSTED = 'allow-same-origin allow-scripts';
// What a link of the payload book may be activated through.
const LINKS = ['#svg-link', '#svg-href', '#area', '#math', 'a[href]', '#smuggled'];

async function viewPage(open: () => Promise<EngineHarness>): Promise<EngineHarness> {
  const h = await open();
  await h.page.goto(`${h.origin}/tests/e2e/engine/harness/view.html`);
  await h.page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return h;
}

async function openFixture(h: EngineHarness, name: string): Promise<Record<string, unknown>> {
  const data = Buffer.from(await fixtureBytes(name)).toString('base64');
  return h.page.evaluate(([data, name]) => window.viewHarness.openFile(data, name), [data, name] as const);
}

const isLocal = (url: string, origin: string) => url.startsWith('blob:') || url.startsWith('data:') || new URL(url).origin === origin;

/** Shows section `index` and resolves once its document is shown. */
function showSection(h: EngineHarness, index: number): Promise<void> {
  return h.page.evaluate(async (index) => {
    const view = window.viewHarness.view!;
    await view.goTo(index);
    const shown = () => view.renderer!.getContents().some((c) => c.index === index);
    while (!shown()) await new Promise((r) => requestAnimationFrame(r));
  }, index);
}

// Every frame of the renderer: its sandbox, where it is, and whether its document starts with the policy.
function frames(h: EngineHarness) {
  return h.page.evaluate((policy) => {
    const out: { sandbox: string | null; url: string | null; policyFirst: boolean }[] = [];
    for (const frame of window.viewHarness.view!.renderer!.shadowRoot!.querySelectorAll('iframe')) {
      const doc = frame.contentDocument;
      const first = doc?.head?.firstElementChild;
      const policyFirst = !!first && first.localName === 'meta' && first.getAttribute('http-equiv') === 'Content-Security-Policy' && first.getAttribute('content') === policy;
      out.push({ sandbox: frame.getAttribute('sandbox'), url: doc?.URL ?? null, policyFirst });
    }
    return out;
  }, BOOK_POLICY);
}

async function canaries(h: EngineHarness): Promise<unknown[]> {
  const seen: unknown[] = [];
  for (const frame of h.page.frames()) {
    const value = await frame.evaluate(() => (window as { __bookCanary?: unknown }).__bookCanary ?? null).catch(() => null);
    if (value !== null) seen.push({ frame: frame.url(), value });
  }
  return seen;
}

describe('the review payloads in the document view', () => {
  const { open } = useEngineHarness();

  test.each(PAYLOAD_BOOKS)('%s: nothing runs, nothing leaves, every framed document starts with the policy and the view takes every link', async (name) => {
    const h = await viewPage(open);
    await openFixture(h, name);
    const count = await h.page.evaluate(() => window.viewHarness.book!.sections.length);
    expect(count).toBeGreaterThan(1);
    const shown: { sandbox: string | null; url: string | null; policyFirst: boolean }[] = [];
    for (let index = 0; index < count; index++) {
      await showSection(h, index);
      await h.page.evaluate((selectors) => {
        for (const { doc } of window.viewHarness.view!.renderer!.getContents()) {
          for (const el of doc.querySelectorAll(selectors.join(', '))) {
            el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
            // the innermost part, as a pointer would hit it
            const target = el.querySelector('text, mi, rect') ?? el;
            target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
            target.dispatchEvent(new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }));
          }
        }
      }, LINKS);
      // a link followed natively would have replaced the frame's document by now
      await h.page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
      shown.push(...(await frames(h)));
    }
    expect(await canaries(h)).toEqual([]);
    expect(shown.length).toBeGreaterThanOrEqual(count);
    for (const frame of shown) expect(frame).toMatchObject({ sandbox: TRUSTED, policyFirst: true, url: expect.stringMatching(/^blob:/) });
    const leaving = h.requests.filter((r) => !isLocal(r.url(), h.origin)).map((r) => [r.url(), r.failure()?.errorText, r.resourceType()]);
    expect(leaving).toEqual([]);
    if (name.endsWith('.epub')) {
      const links = await h.page.evaluate(() => window.viewHarness.events.filter((e) => e.type === 'link').map((e) => e.detail.href));
      // the SVG link, the SVG href (outside the spine, so its fragment is looked for here), the area and the MathML link
      expect(links).toEqual(['OEBPS/text/hidden.xhtml', 'OEBPS/text/links.xhtml#h', 'OEBPS/text/hidden.xhtml', 'OEBPS/text/hidden.xhtml']);
    }
    expect(h.errors).toEqual([]);
  });

  test.each(FREEZE_BOOKS)('%s fails with its error', async (name, message) => {
    const h = await viewPage(open);
    const data = Buffer.from(await fixtureBytes(name)).toString('base64');
    const outcome = await h.page.evaluate(
      async ([data, name]) => {
        const file = new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name);
        const { makeBook } = window.viewHarness.modules.view;
        try {
          const book = await makeBook(file);
          for (const section of book.sections) await section.load();
          return 'opened';
        } catch (error) {
          return (error as Error).message;
        }
      },
      [data, name] as const,
    );
    expect(outcome).toBe(message);
  });
});

describe('books whose pages link to each other', () => {
  const { open } = useEngineHarness();

  test('a three-page guide linking next, prev and itself opens and shows every section', async () => {
    const h = await viewPage(open);
    const first = await openFixture(h, 'epub-linked-pages.epub');
    expect((first.section as { current: number }).current).toBe(0);
    for (const index of [1, 2, 0]) {
      await showSection(h, index);
      const text = await h.page.evaluate((index) => window.viewHarness.view!.renderer!.getContents().find((c) => c.index === index)!.doc.body.textContent, index);
      expect(text).toContain(`Page ${index + 1}`);
    }
    const located = await h.page.evaluate(() => window.viewHarness.events.filter((e) => e.type === 'relocate').map((e) => (e.detail.section as { current: number }).current));
    expect(new Set(located)).toEqual(new Set([0, 1, 2]));
    expect(h.errors).toEqual([]);
  });

  test('a manifest item whose href has a fragment shows its text, reached from the contents', async () => {
    const h = await viewPage(open);
    await openFixture(h, 'epub-fragment-href.epub');
    const shown = await h.page.evaluate(async () => {
      const view = window.viewHarness.view!;
      const moved = new Promise<Record<string, unknown>>((resolve) =>
        view.addEventListener('relocate', (e) => resolve((e as CustomEvent).detail), { once: true }),
      );
      await view.goTo(view.book!.toc![1]!.href);
      const detail = await moved;
      const doc = view.renderer!.getContents().find((c) => c.index === 1)?.doc;
      return { index: (detail.section as { current: number }).current, text: doc?.getElementById('t')?.textContent ?? null };
    });
    expect(shown).toEqual({ index: 1, text: FRAGMENT_TEXT });
  });
});
