// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// The script as the shell builds it: the stylesheet as a JSON string, the
// logo as Base64.
const dir = join(process.cwd(), 'src/desktop_window/page');
const css = readFileSync(join(dir, 'splash.css'), 'utf8');
const logo = readFileSync(join(dir, 'logo.png')).toString('base64');
const script = readFileSync(join(dir, 'splash.js'), 'utf8')
  .split('__STARTUP_CSS__')
  .join(JSON.stringify(css))
  .split('__STARTUP_LOGO__')
  .join(logo);

type Call = { cmd: string; payload: unknown };
let calls: Call[];
let answer: (cmd: string) => Promise<unknown>;
let shadows: ShadowRoot[];
let reload: ReturnType<typeof vi.fn>;
const attachShadow = Element.prototype.attachShadow;

function run(win: unknown = window): void {
  // The page's location stays put: a reload is only recorded.
  new Function('window', 'location', script)(win, { reload });
}

function entries(event?: string): Record<string, unknown>[] {
  return calls
    .filter((call) => call.cmd === 'append_diagnostic_logs')
    .map((call) => (call.payload as { entries: Record<string, unknown>[] }).entries[0]!)
    .filter((entry) => !event || entry.event === event);
}

function readyCalls(): number {
  return calls.filter((call) => call.cmd === 'desktop_startup_ready').length;
}

function splash(): Element | null {
  return document.querySelector('folivox-startup');
}

function inside(selector: string): HTMLElement {
  return shadows[shadows.length - 1]!.querySelector(selector) as HTMLElement;
}

function done(): void {
  (window as unknown as { __folivoxStartupDone: () => void }).__folivoxStartupDone();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'Date'] });
  calls = [];
  answer = () => Promise.resolve(null);
  shadows = [];
  reload = vi.fn();
  Object.defineProperty(window, '__FOLIVOX_INTERNALS__', {
    configurable: true,
    value: {
      invoke: (cmd: string, payload: unknown) => {
        calls.push({ cmd, payload });
        return answer(cmd);
      },
    },
  });
  Element.prototype.attachShadow = function (this: Element, init: ShadowRootInit) {
    const root = attachShadow.call(this, init);
    expect(init.mode).toBe('closed');
    shadows.push(root);
    return root;
  };
  (HTMLImageElement.prototype as { decode?: unknown }).decode = undefined;
});

afterEach(() => {
  Element.prototype.attachShadow = attachShadow;
  document.querySelectorAll('folivox-startup').forEach((node) => node.remove());
  vi.useRealTimers();
});

describe('the start-up splash', () => {
  test('covers the page with the logo and a hidden reload offer', () => {
    run();
    const host = splash()!;
    expect(host.parentElement).toBe(document.documentElement);
    expect(host.getAttribute('style')).toBe('position:fixed;inset:0;z-index:2147483646;display:block');
    expect(inside('style').textContent).toBe(css);
    const main = inside('main');
    expect(main.getAttribute('aria-label')).toBe('Folivox 正在加载');
    expect(main.getAttribute('aria-busy')).toBe('true');
    const img = inside('img') as HTMLImageElement;
    expect(img.getAttribute('alt')).toBe('');
    expect(img.getAttribute('src')).toBe('data:image/png;base64,' + logo);
    const section = inside('section');
    expect(section.hidden).toBe(true);
    expect(section.querySelector('p')!.textContent).toBe('加载时间较长，请重试');
    const button = section.querySelector('button')!;
    expect(button.type).toBe('button');
    expect(button.textContent).toBe('重新加载');
  });

  test('records the document start with its id and elapsed time', () => {
    run();
    const [entry] = entries('app.startup.document_started');
    expect(entry).toMatchObject({ level: 'info', source: 'frontend', module: 'app' });
    expect(Object.keys(entry!)).toEqual(['timestamp', 'level', 'source', 'module', 'event', 'metadata']);
    expect(new Date(entry!.timestamp as string).toISOString()).toBe(entry!.timestamp);
    const metadata = entry!.metadata as { documentId: string; elapsedMs: number };
    expect(metadata.documentId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(metadata.elapsedMs).toBe(0);
  });

  test('reports ready at the latest after one second when the logo never decodes', () => {
    (HTMLImageElement.prototype as { decode?: unknown }).decode = () => new Promise(() => {});
    run();
    vi.advanceTimersByTime(999);
    expect(readyCalls()).toBe(0);
    vi.advanceTimersByTime(1);
    expect(readyCalls()).toBe(1);
    vi.advanceTimersByTime(20_000);
    expect(readyCalls()).toBe(1);
  });

  test('reports ready two frames after the logo is decoded', async () => {
    (HTMLImageElement.prototype as { decode?: unknown }).decode = () => Promise.resolve();
    run();
    await vi.advanceTimersByTimeAsync(0);
    expect(readyCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(40);
    expect(readyCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(readyCalls()).toBe(1);
  });

  test('reports ready after 250 ms when frames never come', async () => {
    (HTMLImageElement.prototype as { decode?: unknown }).decode = () => Promise.reject(new Error('broken'));
    const frames = window.requestAnimationFrame;
    window.requestAnimationFrame = () => 0;
    try {
      run();
      await vi.advanceTimersByTimeAsync(249);
      expect(readyCalls()).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(readyCalls()).toBe(1);
    } finally {
      window.requestAnimationFrame = frames;
    }
  });

  test('a failed ready report goes to the console and the splash stays', async () => {
    answer = (cmd) => (cmd === 'desktop_startup_ready' ? Promise.reject('This operation is only available') : Promise.resolve(null));
    const console_error = vi.spyOn(console, 'error').mockImplementation(() => {});
    run();
    await vi.advanceTimersByTimeAsync(1000);
    expect(console_error).toHaveBeenCalledOnce();
    expect(splash()).not.toBeNull();
    console_error.mockRestore();
  });

  test('is removed once by the front end, and nothing fires afterwards', () => {
    run();
    done();
    done();
    expect(splash()).toBeNull();
    expect(entries('app.startup.overlay_removed')).toHaveLength(1);
    vi.advanceTimersByTime(20_000);
    expect(readyCalls()).toBe(0);
    expect(entries('app.startup.ui_timeout')).toHaveLength(0);
  });

  test('offers a reload after 15 s; the reload waits at most 250 ms for the log', () => {
    answer = (cmd) => (cmd === 'append_diagnostic_logs' ? new Promise(() => {}) : Promise.resolve(null));
    run();
    vi.advanceTimersByTime(14_999);
    expect(inside('section').hidden).toBe(true);
    vi.advanceTimersByTime(1);
    expect(inside('section').hidden).toBe(false);
    const [timeout] = entries('app.startup.ui_timeout');
    expect(timeout!.level).toBe('warn');
    expect((timeout!.metadata as { elapsedMs: number }).elapsedMs).toBe(15_000);

    inside('button').click();
    expect(entries('app.startup.reload_requested')).toHaveLength(1);
    vi.advanceTimersByTime(249);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledOnce();
  });

  test('the reload goes as soon as the log has taken the entry', async () => {
    run();
    vi.advanceTimersByTime(15_000);
    inside('button').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(reload).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(500);
    expect(reload).toHaveBeenCalledOnce();
  });

  test('logging failures never stop the splash', () => {
    answer = () => {
      throw new Error('no transport');
    };
    const console_error = vi.spyOn(console, 'error').mockImplementation(() => {});
    run();
    expect(splash()).not.toBeNull();
    vi.advanceTimersByTime(1000);
    expect(readyCalls()).toBe(1);
    expect(console_error).toHaveBeenCalledOnce();
    console_error.mockRestore();
  });

  test('waits for the root element when the document has none yet', async () => {
    const root = document.documentElement;
    document.removeChild(root);
    try {
      run();
      expect(shadows).toHaveLength(0);
      document.appendChild(root);
      await vi.advanceTimersByTimeAsync(0);
      expect(splash()?.parentElement).toBe(root);
      document.documentElement.appendChild(document.createElement('div'));
      await vi.advanceTimersByTimeAsync(0);
      expect(shadows).toHaveLength(1);
    } finally {
      if (!root.isConnected) document.appendChild(root);
    }
  });

  test('does nothing in a frame', () => {
    const frame = { top: {} as unknown };
    run(frame);
    expect(splash()).toBeNull();
    expect(calls).toHaveLength(0);
    expect('__folivoxStartupDone' in frame).toBe(false);
  });
});
