// The paragraph pages and continuations handed in by the reader, the
// highlight state per page and the redraw hooks of the shown pages.
import {
  continuationKey,
  joinPages,
  mapPath,
  validContinuation,
  type CrossPageJoin,
} from './continuations.ts';
import { boxBlocks, buildPageText, speechBlocks, type PageTextRecord } from './page-text.ts';
import {
  DEFAULT_BOX_SETTINGS,
  type ParagraphPage,
  type PdfBoxSelectionSettings,
  type PdfParagraphContinuation,
} from './types.ts';

export const PAGE_WAIT_MS = 15_000;

export interface PageHighlight {
  blocks: Set<number>;
  segments: Set<string>;
  characters: Set<number>;
}

export interface ContinuationLink {
  fromPage: number;
  fromBlock: number;
  /** -1 until the next page has arrived or when its path maps to nothing. */
  toBlock: number;
}

export interface HoverRelation {
  pageIndex: number;
  blockIndex: number;
}

export const segmentKey = (blockIndex: number, segmentIndex: number) => `${blockIndex}:${segmentIndex}`;

export class ParagraphModel {
  requester: ((pageIndex: number) => void) | null = null;
  clickHandler: ((target: { sectionIndex: number; textOffset: number }) => void) | null = null;
  settings: PdfBoxSelectionSettings = { ...DEFAULT_BOX_SETTINGS };
  /** The counterpart block marked while a continued paragraph is hovered. */
  hover: HoverRelation | null = null;

  private readonly pages = new Map<number, ParagraphPage>();
  private readonly continuations = new Map<string, PdfParagraphContinuation>();
  private readonly waiters = new Map<number, Set<() => void>>();
  private readonly hooks = new Map<number, Set<() => void>>();
  private readonly highlights = new Map<number, PageHighlight>();
  private readonly speechRecords = new WeakMap<ParagraphPage, PageTextRecord>();
  private readonly boxRecords = new WeakMap<ParagraphPage, PageTextRecord>();

  constructor(readonly pageCount: number) {}

  setPages(pages: unknown): void {
    if (!Array.isArray(pages)) return;
    const touched = new Set<number>();
    for (const page of pages) {
      if (!page || typeof page !== 'object' || !Number.isInteger((page as ParagraphPage).page_idx)) continue;
      const index = (page as ParagraphPage).page_idx;
      this.pages.set(index, page as ParagraphPage);
      for (const i of [index - 1, index, index + 1]) touched.add(i);
      const waiting = this.waiters.get(index);
      this.waiters.delete(index);
      waiting?.forEach((wake) => wake());
    }
    touched.forEach((i) => this.redraw(i));
  }

  setContinuations(list: unknown): void {
    if (!Array.isArray(list)) return;
    const touched = new Set<number>();
    for (const item of list) {
      const c = validContinuation(item);
      if (!c) continue;
      this.continuations.set(continuationKey(c), c);
      touched.add(c.fromPageIndex).add(c.toPageIndex);
    }
    touched.forEach((i) => this.redraw(i));
  }

  hasPage(index: number): boolean {
    return this.pages.has(index);
  }

  page(index: number): ParagraphPage | undefined {
    return this.pages.get(index);
  }

  speechRecord(index: number): PageTextRecord | null {
    return this.record(index, this.speechRecords, speechBlocks);
  }

  boxRecord(index: number): PageTextRecord | null {
    return this.record(index, this.boxRecords, boxBlocks);
  }

  private record(
    index: number,
    cache: WeakMap<ParagraphPage, PageTextRecord>,
    rule: typeof speechBlocks,
  ): PageTextRecord | null {
    const page = this.pages.get(index);
    if (!page) return null;
    let record = cache.get(page);
    if (!record) {
      record = buildPageText(rule(page).blocks);
      cache.set(page, record);
    }
    return record;
  }

  /** The continuation whose paragraph ends page `index`, if any. */
  continuationFrom(index: number): ContinuationLink | null {
    const page = this.pages.get(index);
    const last = this.speechRecord(index)?.paragraphs.at(-1);
    if (!page || !last) return null;
    for (const c of this.continuations.values()) {
      if (c.fromPageIndex !== index || mapPath(page, c.fromPath) !== last.blockIndex) continue;
      const next = this.pages.get(index + 1);
      return { fromPage: index, fromBlock: last.blockIndex, toBlock: next ? mapPath(next, c.toPath) : -1 };
    }
    return null;
  }

  /** The joined text of page `index` and the next, when a continuation links them. */
  join(index: number): CrossPageJoin | null {
    const link = this.continuationFrom(index);
    const first = this.speechRecord(index);
    const second = this.speechRecord(index + 1);
    if (!link || !first || !second || second.paragraphs[0]?.blockIndex !== link.toBlock) return null;
    return joinPages(first, second);
  }

  /** Blocks of the page that end or start a continued paragraph. */
  connectedBlocks(index: number): Set<number> {
    const out = new Set<number>();
    for (const c of this.continuations.values()) {
      if (c.fromPageIndex === index && this.pages.has(index)) out.add(mapPath(this.pages.get(index)!, c.fromPath));
      if (c.toPageIndex === index && this.pages.has(index)) out.add(mapPath(this.pages.get(index)!, c.toPath));
    }
    out.delete(-1);
    return out;
  }

  allContinuations(): PdfParagraphContinuation[] {
    return [...this.continuations.values()];
  }

  /** Asks the requester for the page and waits for it, at most 15 seconds. */
  waitForPage(index: number): Promise<boolean> {
    if (this.pages.has(index)) return Promise.resolve(true);
    return new Promise((resolve) => {
      let set = this.waiters.get(index);
      if (!set) this.waiters.set(index, (set = new Set()));
      const wake = () => {
        clearTimeout(timer);
        resolve(true);
      };
      const timer = setTimeout(() => {
        set!.delete(wake);
        resolve(this.pages.has(index));
      }, PAGE_WAIT_MS);
      set.add(wake);
      this.requester?.(index);
    });
  }

  highlight(index: number): PageHighlight {
    let state = this.highlights.get(index);
    if (!state) this.highlights.set(index, (state = { blocks: new Set(), segments: new Set(), characters: new Set() }));
    return state;
  }

  highlightedPages(): number[] {
    return [...this.highlights.keys()];
  }

  clearHighlight(index: number): void {
    this.highlights.delete(index);
  }

  /** Registers a shown page's redraw; the answer unregisters it. */
  onRedraw(index: number, hook: () => void): () => void {
    let set = this.hooks.get(index);
    if (!set) this.hooks.set(index, (set = new Set()));
    set.add(hook);
    return () => set!.delete(hook);
  }

  redraw(index: number): void {
    this.hooks.get(index)?.forEach((hook) => hook());
  }

  redrawAll(): void {
    for (const index of this.hooks.keys()) this.redraw(index);
  }

  setSettings(partial: unknown): void {
    if (!partial || typeof partial !== 'object') return;
    const before = this.settings.skipPunctuationCharacterBox;
    for (const key of Object.keys(DEFAULT_BOX_SETTINGS) as (keyof PdfBoxSelectionSettings)[]) {
      const value = (partial as Record<string, unknown>)[key];
      if (typeof value === 'boolean') this.settings[key] = value;
    }
    if (this.settings.skipPunctuationCharacterBox !== before) {
      for (const state of this.highlights.values()) state.characters.clear();
    }
    this.redrawAll();
  }

  /** Paragraphs still ahead of the cursor over the run of stored pages from its page. */
  cachedParagraphCount(cursor: { sectionIndex: number; textOffset: number }): number {
    let count = 0;
    for (let page = Math.max(0, Math.trunc(cursor.sectionIndex) || 0); this.pages.has(page); page++) {
      const record = this.speechRecord(page)!;
      const offset = page === cursor.sectionIndex ? cursor.textOffset : -1;
      count += record.paragraphs.filter((p) => p.end > offset).length;
    }
    return count;
  }
}
