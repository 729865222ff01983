// The document view in the real window: an EPUB opened through the view's
// own book opener, a page turned, an inside link clicked by the test's
// pointer, and the hostile books shown section by section with the canary
// their scripts would set watched.
import { hasPolicyFirst } from '../../../../reader-engine/sanitize/index.ts';
import '../../../../reader-engine/view/index.ts';
import { makeBook, type View } from '../../../../reader-engine/view/index.ts';

const LINK_WAIT_MS = 30_000;
const EVENT_WAIT_MS = 10_000;

declare global {
  interface Window {
    __bookCanary?: unknown;
  }
}

type Log = (event: string, metadata: Record<string, unknown>) => Promise<unknown>;

function nextEvent(target: EventTarget, type: string, ms = EVENT_WAIT_MS, wanted = (_: CustomEvent) => true): Promise<CustomEvent | null> {
  return new Promise((resolve) => {
    const done = (e: CustomEvent | null) => {
      clearTimeout(timer);
      target.removeEventListener(type, listener);
      resolve(e);
    };
    const listener = (e: Event) => wanted(e as CustomEvent) && done(e as CustomEvent);
    const timer = setTimeout(() => done(null), ms);
    target.addEventListener(type, listener);
  });
}

const settle = (ms = 300) => new Promise((resolve) => setTimeout(resolve, ms));

async function fixture(name: string): Promise<File> {
  const response = await fetch(`/engine-check/${name}`);
  return new File([await response.blob()], name, { type: name.endsWith('.epub') ? 'application/epub+zip' : '' });
}

const isLocal = (url: string) => url.startsWith('blob:') || url.startsWith('data:') || new URL(url, location.href).origin === location.origin;

// What every frame of the view shows: whether its document starts with the
// book policy, and what it loaded from anywhere but here, blob: and data:.
function frameReport(view: View): { policyFirst: boolean[]; leaks: string[] } {
  const policyFirst: boolean[] = [];
  const leaks: string[] = [];
  for (const frame of view.renderer?.shadowRoot?.querySelectorAll('iframe') ?? []) {
    try {
      const doc = frame.contentDocument;
      policyFirst.push(!!doc && doc.URL.startsWith('blob:') && hasPolicyFirst(doc));
      const entries = frame.contentWindow?.performance.getEntriesByType('resource') ?? [];
      for (const entry of entries) if (!isLocal(entry.name)) leaks.push(entry.name);
    } catch {
      policyFirst.push(false);
    }
  }
  return { policyFirst, leaks };
}

// Beside the PDF frame, white behind the book.
async function openView(name: string, opened: string[]): Promise<{ view: View; first: CustomEvent | null }> {
  const view = document.createElement('vox-view') as View;
  Object.assign(view.style, { position: 'absolute', left: '580px', top: '60px', width: '540px', height: '594px', background: '#fff' });
  view.openExternal = (url) => void opened.push(url);
  document.body.append(view);
  await view.open(await fixture(name));
  const first = nextEvent(view, 'relocate');
  await view.init({});
  return { view, first: await first };
}

const where = (e: CustomEvent | null) => (e ? { cfi: e.detail.cfi as string, index: e.detail.section?.current as number } : null);

function frameOf(view: View): HTMLIFrameElement | null {
  return view.renderer?.shadowRoot?.querySelector('iframe') ?? null;
}

/** Opens the book, turns a page, and offers an inside link to the pointer. */
export async function checkView(log: Log): Promise<void> {
  const { view, first } = await openView('epub2.epub', []);
  // Fonts and the first layout move the page to its anchor again meanwhile.
  await settle(500);
  const turned: CustomEvent[] = [];
  const record = (e: Event) => turned.push(e as CustomEvent);
  view.addEventListener('relocate', record);
  await view.next();
  view.removeEventListener('relocate', record);
  const second = turned.at(-1) ?? null;
  await log('engine_check.epub', {
    renderer: view.renderer?.localName ?? null,
    first: where(first),
    second: where(second),
    sandbox: frameOf(view)?.getAttribute('sandbox') ?? null,
  });

  // The third chapter, one page long, ends in a link to the notes.
  const shown = nextEvent(view, 'relocate');
  await view.goTo(2);
  await shown;
  await settle();
  // Each section has a frame of its own.
  const frame = frameOf(view);
  const link = view.renderer?.getContents()[0]?.doc.querySelector('a[href]');
  if (!link || !frame) {
    await log('engine_check.link_ready', { error: 'no link shown' });
    return;
  }
  const box = frame.getBoundingClientRect();
  const rect = link.getBoundingClientRect();
  const x = Math.round(box.left + rect.left + rect.width / 2);
  const y = Math.round(box.top + rect.top + rect.height / 2);
  const area = view.getBoundingClientRect();
  const linked = nextEvent(view, 'link', LINK_WAIT_MS);
  // The press itself may put the page back at its anchor first.
  const moved = nextEvent(view, 'relocate', LINK_WAIT_MS, (e) => e.detail.section?.current !== 2);
  await log('engine_check.link_ready', { x, y, inView: x > area.left && x < area.right && y > area.top && y < area.bottom });
  const event = await linked;
  const after = await moved;
  await log('engine_check.link', { href: (event?.detail.href as string | undefined) ?? null, after: where(after) });
  view.close();
  view.remove();
}

// Every frame's own canary too: a script in a frame that cannot reach the
// page would set its own window's.
function canaries(view: View): unknown[] {
  const seen: unknown[] = [];
  if (window.__bookCanary !== undefined) seen.push({ page: window.__bookCanary });
  for (const frame of view.renderer?.shadowRoot?.querySelectorAll('iframe') ?? []) {
    try {
      const value = (frame.contentWindow as Window | null)?.__bookCanary;
      if (value !== undefined) seen.push({ frame: value });
    } catch {
      // out of reach, and so is the page from it
    }
  }
  return seen;
}

/** Shows every section of each hostile book and clicks each of its links. */
export async function checkHostile(log: Log, names: string[]): Promise<void> {
  for (const name of names) {
    const external: string[] = [];
    const outcome: Record<string, unknown> = { book: name };
    try {
      const { view, first } = await openView(name, external);
      const count = view.book?.sections.length ?? 0;
      const sandboxes = new Set<string | null>();
      const seen: unknown[] = [];
      const policy = new Set<boolean>();
      const leaks: string[] = [];
      // Sections whose document the engine reached: an unreachable one would
      // keep its scripts' effects out of sight as well.
      let reached = 0;
      for (let index = 0; index < count; index++) {
        const relocated = nextEvent(view, 'relocate');
        await view.goTo(index);
        await relocated;
        for (const frame of view.renderer?.shadowRoot?.querySelectorAll('iframe') ?? []) sandboxes.add(frame.getAttribute('sandbox'));
        const contents = view.renderer?.getContents() ?? [];
        if (contents.some((c) => c.index === index)) reached++;
        for (const { doc } of contents) {
          for (const el of doc.querySelectorAll('a, area, math, [href], [onclick], img, svg, p, div')) {
            el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
            el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
          }
        }
        await settle();
        seen.push(...canaries(view));
        const report = frameReport(view);
        for (const first of report.policyFirst) policy.add(first);
        leaks.push(...report.leaks);
      }
      Object.assign(outcome, {
        renderer: view.renderer?.localName ?? null,
        relocated: first !== null,
        sections: count,
        reached,
        sandboxes: [...sandboxes],
        canary: seen,
        policyFirst: [...policy],
        leaks,
        external,
      });
      view.close();
      view.remove();
    } catch (error) {
      outcome.error = String(error);
    }
    await log('engine_check.hostile', outcome);
  }
}

/** The guide whose pages link to each other shows every page; the manual's fragment item shows its text. */
export async function checkLinkedPages(log: Log): Promise<void> {
  const { view, first } = await openView('epub-linked-pages.epub', []);
  const relocated: number[] = first ? [where(first)!.index] : [];
  for (const index of [1, 2]) {
    const moved = nextEvent(view, 'relocate', EVENT_WAIT_MS, (e) => e.detail.section?.current === index);
    await view.goTo(index);
    const e = await moved;
    if (e) relocated.push(where(e)!.index);
  }
  view.close();
  view.remove();
  const manual = await openView('epub-fragment-href.epub', []);
  const moved = nextEvent(manual.view, 'relocate', EVENT_WAIT_MS, (e) => e.detail.section?.current === 1);
  await manual.view.goTo(manual.view.book!.toc![1]!.href);
  const at = where(await moved);
  const doc = manual.view.renderer?.getContents().find((c) => c.index === 1)?.doc;
  // The log hides anything named like text.
  const shown = doc?.getElementById('t')?.textContent ?? null;
  manual.view.close();
  manual.view.remove();
  await log('engine_check.linked', { relocated, fragmentIndex: at?.index ?? null, fragmentShown: shown === 'This manual tells you how to read it.' });
}

/** Books that must fail, each with the error of its first failing step, timed. */
export async function checkFailures(log: Log, names: string[]): Promise<void> {
  const books: Record<string, unknown>[] = [];
  for (const name of names) {
    const start = performance.now();
    let error: string | null = null;
    try {
      const book = await makeBook(await fixture(name));
      for (const section of book.sections) await section.load();
    } catch (e) {
      error = e instanceof Error ? e.message : String(e);
    }
    books.push({ book: name, error, ms: Math.round(performance.now() - start) });
  }
  await log('engine_check.freeze', { books });
}
