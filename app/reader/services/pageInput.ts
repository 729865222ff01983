// Turning the reader's input into page turns: relayed clicks, wheel, mouse
// buttons, touch and keys.
import { keyDecision, pageKeyOf, shortcutActionOf, type FocusKind, type KeyPress, type ShortcutTable } from './shortcuts.ts';

export interface InputView {
  goLeft(): unknown;
  goRight(): unknown;
  prev(distance?: number): unknown;
  next(distance?: number): unknown;
  history: { back(): void; forward(): void };
}

export interface InputRenderer {
  scrolled?: boolean;
  start?: number;
  end?: number;
  viewSize?: number;
  scrollContainer?: Element | null;
  prev(distance?: number): unknown;
  next(distance?: number): unknown;
}

export interface PageInputHost {
  view(): InputView | null;
  renderer(): InputRenderer | null;
  isPDF(): boolean;
  isFixedLayout(): boolean;
  viewSettings(): Record<string, unknown>;
  shortcuts(): ShortcutTable;
  isSpeaking(): boolean;
  /** Another part took the single click first. */
  consumeSingleClick(detail: unknown): boolean;
  toggleBars(): void;
  hideBars(): void;
  togglePlay(): void;
  /** The viewer's horizontal span in window coordinates. */
  viewerSpan(): { left: number; right: number };
  windowWidth(): number;
  /** Closes the topmost open popup, drawer or panel of the book; false when none was open. */
  closeOverlay(): boolean;
  later(run: () => void, ms: number): ReturnType<typeof setTimeout>;
}

export const WHEEL_EDGE_DEBOUNCE_MS = 500;
const EDGE_MOVE_DELAY_MS = 100;
const SWIPE_PX = 10;

/** The middle third of the viewer toggles the bars; the sides may turn pages. */
export function clickZone(x: number, span: { left: number; right: number }): 'left' | 'middle' | 'right' {
  const third = (span.right - span.left) / 3;
  if (x < span.left + third) return 'left';
  if (x > span.right - third) return 'right';
  return 'middle';
}

export interface TouchTrack {
  x: number;
  y: number;
}

export type TouchOutcome = 'toggle' | 'hide' | 'none';

/** A release after an upward, mostly vertical swipe toggles the bars; others hide them. */
export function touchOutcome(start: TouchTrack, end: TouchTrack, windowWidth: number): TouchOutcome {
  const dx = end.x - start.x;
  const dy = start.y - end.y;
  if (dy > SWIPE_PX && Math.abs(dy) > Math.abs(dx) && Math.abs(dx) < windowWidth * 0.3) return 'toggle';
  return 'hide';
}

export class PageInput {
  #touchStart: TouchTrack | null = null;
  #edgeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly host: PageInputHost) {}

  singleClick(detail: { clientX: number; screenX: number; frameLeft: number }): void {
    if (this.host.consumeSingleClick(detail)) return;
    const x = detail.frameLeft + detail.clientX;
    const zone = clickZone(x, this.host.viewerSpan());
    if (zone === 'middle') {
      this.host.toggleBars();
      return;
    }
    if (this.host.viewSettings().disableClick !== false) return;
    const view = this.host.view();
    if (zone === 'right') void view?.goRight();
    else void view?.goLeft();
  }

  /** A click on the viewer itself, outside the book's documents. */
  containerClick(clientX: number): void {
    const view = this.host.view();
    if (clientX < this.host.windowWidth() / 2) void view?.goLeft();
    else void view?.goRight();
  }

  wheel(deltaY: number): void {
    const view = this.host.view();
    const renderer = this.host.renderer();
    if (!view || !renderer || !deltaY) return;
    const scrolled = !!this.host.viewSettings().scrolled;
    if (!scrolled && !this.host.isPDF()) {
      void (deltaY > 0 ? view.next() : view.prev());
      return;
    }
    if (this.host.isFixedLayout() || this.host.isPDF()) {
      const box = renderer.scrollContainer;
      if (box) {
        const canScroll = deltaY > 0 ? box.scrollTop + box.clientHeight < box.scrollHeight - 1 : box.scrollTop > 0;
        if (canScroll) return;
      }
      void (deltaY > 0 ? view.next() : view.prev());
      return;
    }
    this.#edgeCheck(deltaY, renderer);
  }

  // Scrolling a reflowable book past a section's edge moves on to its neighbour.
  #edgeCheck(deltaY: number, renderer: InputRenderer): void {
    if (this.#edgeTimer) clearTimeout(this.#edgeTimer);
    this.#edgeTimer = this.host.later(() => {
      this.#edgeTimer = null;
      const start = renderer.start ?? 0;
      const end = renderer.end ?? 0;
      const size = renderer.viewSize ?? 0;
      const step = Math.abs(deltaY);
      if (deltaY < 0 && start <= step) this.host.later(() => void renderer.prev(start + 1), EDGE_MOVE_DELAY_MS);
      else if (deltaY > 0 && size - end <= step) this.host.later(() => void renderer.next(size - end + 1), EDGE_MOVE_DELAY_MS);
    }, WHEEL_EDGE_DEBOUNCE_MS);
  }

  mouseUp(button: number): void {
    const view = this.host.view();
    if (button === 3) view?.history.back();
    else if (button === 4) view?.history.forward();
  }

  touchStart(t: TouchTrack | undefined): void {
    this.#touchStart = t ?? null;
  }

  touchMove(t: TouchTrack | undefined): void {
    if (this.host.viewSettings().scrolled || !this.#touchStart || !t) return;
    if (Math.abs(t.x - this.#touchStart.x) > SWIPE_PX) this.host.hideBars();
  }

  touchEnd(t: TouchTrack | undefined): void {
    const start = this.#touchStart;
    this.#touchStart = null;
    if (this.host.viewSettings().scrolled || !start || !t) return;
    if (touchOutcome(start, t, this.host.windowWidth()) === 'toggle') this.host.toggleBars();
    else this.host.hideBars();
  }

  /** A key press; true when the reader took it (its default should be prevented). */
  key(press: KeyPress, focus: FocusKind): boolean {
    const decision = keyDecision(press, focus);
    if (!decision.handle) return false;
    if (press.key === 'Escape') return this.host.closeOverlay();
    const action = shortcutActionOf(press, this.host.shortcuts());
    const view = this.host.view();
    const page = action ? null : pageKeyOf(press);
    if (page && view) {
      // a screenful in the scrolled flow, a page otherwise
      void (page === 'next' ? view.next() : view.prev());
      return true;
    }
    if (!action || !view) return decision.consume;
    const settings = this.host.viewSettings();
    const distance = Number(settings.defaultFontSize ?? 16) * Number(settings.lineHeight ?? 1.6) * 3;
    switch (action) {
      case 'onGoLeft':
        void view.goLeft();
        break;
      case 'onGoRight':
        void view.goRight();
        break;
      case 'onGoNext':
        void (settings.scrolled ? view.next(distance) : view.next());
        break;
      case 'onGoPrev':
        void (settings.scrolled ? view.prev(distance) : view.prev());
        break;
      case 'onTogglePlayOrPage':
        if (this.host.isSpeaking()) this.host.togglePlay();
        else void view.goRight();
        break;
    }
    return true;
  }

  dispose(): void {
    if (this.#edgeTimer) clearTimeout(this.#edgeTimer);
  }
}
