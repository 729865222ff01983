// Panning an overflowing view by dragging it with the left mouse button.

export const DRAG_THRESHOLD = 3;
export const SCROLLBAR_GUARD = 18;

const CONTROLS = 'a, button, input, select, textarea, label, [contenteditable]';

export interface Point {
  x: number;
  y: number;
}

/** A press on a control or on the text of a text layer belongs to it, not to a drag. */
export function startsDrag(target: EventTarget | null): boolean {
  const el = target as Element | null;
  if (!el || typeof el.closest !== 'function') return true;
  if (el.closest(CONTROLS)) return false;
  const text = el.closest('.textLayer');
  return !text || el === text || el.classList.contains('endOfContent');
}

const screenPoint = (event: MouseEvent): Point => ({ x: event.screenX, y: event.screenY });

export class DragPan {
  readonly #view: HTMLElement;
  readonly #onGrabbing: (grabbing: boolean) => void;
  #start: { point: Point; left: number; top: number } | null = null;
  #moved = false;
  #swallow = false;

  constructor(view: HTMLElement, onGrabbing: (grabbing: boolean) => void) {
    this.#view = view;
    this.#onGrabbing = onGrabbing;
  }

  get overflows(): boolean {
    const v = this.#view;
    return v.scrollWidth > v.clientWidth + 1 || v.scrollHeight > v.clientHeight + 1;
  }

  get dragging(): boolean {
    return this.#moved;
  }

  /**
   * A press whose horizontal position in the view's document is `x`;
   * answers whether a drag began. Movement is measured on the screen, the
   * same in the view and in its page frames.
   */
  down(event: MouseEvent, x: number): boolean {
    this.#swallow = false;
    if (event.button !== 0 || !this.overflows || !startsDrag(event.target)) return false;
    const rect = this.#view.getBoundingClientRect();
    if (x > rect.left + this.#view.clientWidth - SCROLLBAR_GUARD) return false;
    this.#start = { point: screenPoint(event), left: this.#view.scrollLeft, top: this.#view.scrollTop };
    this.#moved = false;
    return true;
  }

  move(event: MouseEvent): void {
    const start = this.#start;
    if (!start) return;
    const point = screenPoint(event);
    const dx = point.x - start.point.x;
    const dy = point.y - start.point.y;
    if (!this.#moved && Math.hypot(dx, dy) <= DRAG_THRESHOLD) return;
    if (!this.#moved) {
      this.#moved = true;
      this.#onGrabbing(true);
    }
    event.preventDefault();
    this.#view.scrollLeft = start.left - dx;
    this.#view.scrollTop = start.top - dy;
  }

  up(): void {
    if (!this.#start) return;
    this.#start = null;
    if (this.#moved) {
      this.#swallow = true;
      this.#moved = false;
      this.#onGrabbing(false);
    }
  }

  /** The click that ends a drag is the drag's own. */
  takeClick(event: Event): void {
    if (!this.#swallow) return;
    this.#swallow = false;
    event.preventDefault();
    event.stopPropagation();
  }
}
