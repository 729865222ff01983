// Hides the mouse pointer a while after it last moved, over the view and over
// every section document it shows.
const HIDE_AFTER_MS = 1000;

export class CursorAutohider {
  readonly #enabled: () => boolean;
  readonly #targets = new Set<HTMLElement>();
  #timer: ReturnType<typeof setTimeout> | undefined;

  constructor(host: HTMLElement, enabled: () => boolean) {
    this.#enabled = enabled;
    this.extend(host);
  }

  extend(el: HTMLElement): void {
    this.#targets.add(el);
    el.addEventListener('mousemove', () => this.#moved());
  }

  #moved(): void {
    this.#show(true);
    clearTimeout(this.#timer);
    if (!this.#enabled()) return;
    this.#timer = setTimeout(() => this.#show(false), HIDE_AFTER_MS);
  }

  #show(visible: boolean): void {
    for (const el of this.#targets) {
      if (!el.isConnected) this.#targets.delete(el);
      else el.style.cursor = visible ? '' : 'none';
    }
  }

  stop(): void {
    clearTimeout(this.#timer);
    this.#show(true);
  }
}
