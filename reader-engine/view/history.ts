// Back and forward over the places the reader went to.
export type HistoryState = unknown;

const fractionOf = (state: unknown): number | undefined => {
  const fraction = (state as { fraction?: unknown } | null)?.fraction;
  return typeof fraction === 'number' ? fraction : undefined;
};

export class NavigationHistory extends EventTarget {
  #states: HistoryState[] = [];
  #index = -1;

  get index(): number {
    return this.#index;
  }

  get states(): readonly HistoryState[] {
    return this.#states;
  }

  pushState(state: HistoryState): void {
    const current = this.#states[this.#index];
    if (this.#index >= 0 && current === state) return;
    const a = fractionOf(current);
    if (a !== undefined && a === fractionOf(state)) return;
    this.#states.splice(this.#index + 1);
    this.#states.push(state);
    this.#index = this.#states.length - 1;
    this.dispatchEvent(new Event('index-change'));
  }

  replaceState(state: HistoryState): void {
    if (this.#index < 0) return;
    this.#states[this.#index] = state;
  }

  #move(by: 1 | -1): void {
    const index = this.#index + by;
    if (index < 0 || index >= this.#states.length) return;
    this.#index = index;
    this.dispatchEvent(new CustomEvent('popstate', { detail: { state: this.#states[index] } }));
    this.dispatchEvent(new Event('index-change'));
  }

  back(): void {
    this.#move(-1);
  }

  forward(): void {
    this.#move(1);
  }

  get canGoBack(): boolean {
    return this.#index > 0;
  }

  get canGoForward(): boolean {
    return this.#index < this.#states.length - 1;
  }

  clear(): void {
    this.#states = [];
    this.#index = -1;
  }
}
