// One page's renders at the scale in use: the last picture is stretched at
// once, the new one follows after a delay, and two renders never overlap.

export interface RenderHooks {
  render(scale: number): Promise<unknown>;
  /** Stretches the last picture by this factor until the next render. */
  stretch(factor: number): void;
}

export class PageRender {
  scale = 0;
  renderedScale = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #running: Promise<void> | null = null;
  #pending: number | null = null;
  #stopped = false;
  readonly #hooks: RenderHooks;

  constructor(hooks: RenderHooks) {
    this.#hooks = hooks;
  }

  get rendering(): boolean {
    return this.#running !== null;
  }

  /** Asks for `scale`; `delay` applies only once the page has a picture. */
  request(scale: number, delay: number): void {
    if (this.#stopped || !(scale > 0)) return;
    if (scale === this.scale && (this.renderedScale || this.#running)) return;
    this.scale = scale;
    clearTimeout(this.#timer);
    if (!this.renderedScale) {
      if (!this.#running) this.#start();
      else this.#pending = scale;
      return;
    }
    this.#hooks.stretch(scale / this.renderedScale);
    this.#timer = setTimeout(() => this.#start(), delay);
  }

  #start(): void {
    if (this.#stopped) return;
    if (this.#running) {
      this.#pending = this.scale;
      return;
    }
    const scale = this.scale;
    this.#running = Promise.resolve()
      .then(() => this.#hooks.render(scale))
      .then(
        () => void (this.renderedScale = scale),
        (error) => console.error('PDF page render failed:', error),
      )
      .finally(() => {
        this.#running = null;
        const pending = this.#pending;
        this.#pending = null;
        if (pending !== null && pending !== this.renderedScale) this.#start();
      });
  }

  stop(): void {
    this.#stopped = true;
    clearTimeout(this.#timer);
    this.#pending = null;
  }
}
