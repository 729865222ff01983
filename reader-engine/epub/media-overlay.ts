// Plays a book's narration (SMIL) and tells the view which text to highlight.
import { parseClock } from './metadata.ts';
import { resolveHref, splitHref } from './paths.ts';
import type { ManifestItem } from './resources.ts';
import { descendantsNamed } from './xml.ts';

export interface OverlayItem {
  text: string;
  begin: number;
  end: number;
}

export interface OverlayGroup {
  src: string;
  items: OverlayItem[];
}

/** What the player needs of the book; kept narrow so tests can stand in. */
export interface OverlayHost {
  sections: { id: string | number; mediaOverlay?: unknown }[];
  loadXML(item: ManifestItem): Promise<Document>;
  loadAudio(href: string): Promise<string | null>;
  unloadAudio(href: string): void;
}

export interface AudioLike {
  src: string;
  currentTime: number;
  volume: number;
  playbackRate: number;
  play(): Promise<void> | void;
  pause(): void;
  addEventListener(type: string, listener: () => void): void;
}

/** Groups of consecutive `par`s that share one audio file, in SMIL order. */
export function parseSMIL(doc: Document, base: string): OverlayGroup[] {
  const groups: OverlayGroup[] = [];
  for (const par of descendantsNamed(doc, 'par')) {
    const text = descendantsNamed(par, 'text')[0]?.getAttribute('src');
    const audio = descendantsNamed(par, 'audio')[0];
    const src = audio?.getAttribute('src');
    if (!text || !src || !audio) continue;
    const item = {
      text: resolveHref(text, base),
      begin: parseClock(audio.getAttribute('clipBegin') ?? audio.getAttribute('clip-begin')),
      end: parseClock(audio.getAttribute('clipEnd') ?? audio.getAttribute('clip-end')),
    };
    const href = resolveHref(src, base);
    const last = groups.at(-1);
    if (last?.src === href) last.items.push(item);
    else groups.push({ src: href, items: [item] });
  }
  return groups;
}

export class MediaOverlay extends EventTarget {
  readonly #host: OverlayHost;
  readonly #createAudio: (src: string) => AudioLike;
  #volume = 1;
  #rate = 1;
  #sectionIndex = -1;
  #groups: OverlayGroup[] = [];
  #group = 0;
  #item = -1;
  #audio: AudioLike | null = null;
  #audioHref: string | null = null;
  #stopped = true;

  constructor(host: OverlayHost, createAudio: (src: string) => AudioLike = (src) => new Audio(src)) {
    super();
    this.#host = host;
    this.#createAudio = createAudio;
  }

  get current(): OverlayItem | null {
    return this.#groups[this.#group]?.items[this.#item] ?? null;
  }

  async #loadSection(index: number): Promise<boolean> {
    const overlay = this.#host.sections[index]?.mediaOverlay as ManifestItem | null | undefined;
    if (!overlay) return false;
    this.#groups = parseSMIL(await this.#host.loadXML(overlay), overlay.href);
    this.#sectionIndex = index;
    return this.#groups.length > 0;
  }

  async start(sectionIndex: number, test: (item: OverlayItem) => boolean = () => true): Promise<void> {
    this.stop();
    this.#stopped = false;
    for (let i = sectionIndex; i < this.#host.sections.length; i++) {
      if (!(await this.#loadSection(i))) continue;
      const id = String(this.#host.sections[i]!.id);
      for (let g = 0; g < this.#groups.length; g++) {
        const k = this.#groups[g]!.items.findIndex((item) => splitHref(item.text)[0] === id && test(item));
        if (k >= 0) return this.#play(g, k);
      }
    }
  }

  async #play(group: number, item: number): Promise<void> {
    const target = this.#groups[group];
    if (!target || this.#stopped) return;
    if (this.#group !== group || !this.#audio) {
      this.#releaseAudio();
      this.#highlight(this.#group, -1);
      this.#group = group;
      const url = await this.#host.loadAudio(target.src);
      if (!url) {
        this.dispatchEvent(new CustomEvent('error', { detail: new Error(`Failed to load ${target.src}`) }));
        return;
      }
      this.#audioHref = target.src;
      const audio = this.#createAudio(url);
      audio.volume = this.#volume;
      audio.playbackRate = this.#rate;
      audio.addEventListener('timeupdate', () => this.#onTime(audio));
      audio.addEventListener('ended', () => audio === this.#audio && void this.#nextGroup());
      audio.addEventListener('error', () =>
        this.dispatchEvent(new CustomEvent('error', { detail: new Error(`Failed to load ${target.src}`) })),
      );
      this.#audio = audio;
    }
    this.#highlight(group, item);
    this.#audio.currentTime = target.items[item]!.begin;
    await this.#audio.play();
  }

  #highlight(group: number, item: number) {
    const old = this.current;
    if (old) this.dispatchEvent(new CustomEvent('unhighlight', { detail: old }));
    this.#group = group;
    this.#item = item;
    const now = this.current;
    if (now) this.dispatchEvent(new CustomEvent('highlight', { detail: now }));
  }

  #onTime(audio: AudioLike) {
    if (audio !== this.#audio || this.#stopped) return;
    const items = this.#groups[this.#group]?.items ?? [];
    const last = items.at(-1);
    if (last && last.end && audio.currentTime >= last.end) return void this.#nextGroup();
    let k = this.#item;
    while (k + 1 < items.length && audio.currentTime >= items[k + 1]!.begin) k++;
    if (k !== this.#item) this.#highlight(this.#group, k);
  }

  async #nextGroup(): Promise<void> {
    if (this.#group + 1 < this.#groups.length) return this.#play(this.#group + 1, 0);
    const from = this.#sectionIndex + 1;
    this.#releaseAudio();
    this.#highlight(this.#group, -1);
    if (from < this.#host.sections.length) await this.start(from);
  }

  pause() {
    this.#audio?.pause();
  }

  async resume() {
    await this.#audio?.play();
  }

  stop() {
    this.#stopped = true;
    this.#releaseAudio();
    this.#highlight(this.#group, -1);
  }

  async prev(): Promise<void> {
    if (this.#item > 0) return this.#play(this.#group, this.#item - 1);
    if (this.#group > 0) return this.#play(this.#group - 1, this.#groups[this.#group - 1]!.items.length - 1);
    for (let i = this.#sectionIndex - 1; i >= 0; i--) {
      if (!this.#host.sections[i]?.mediaOverlay) continue;
      this.#releaseAudio();
      this.#highlight(this.#group, -1);
      if (!(await this.#loadSection(i))) continue;
      this.#stopped = false;
      const g = this.#groups.length - 1;
      return this.#play(g, this.#groups[g]!.items.length - 1);
    }
  }

  async next(): Promise<void> {
    const items = this.#groups[this.#group]?.items ?? [];
    if (this.#item + 1 < items.length) return this.#play(this.#group, this.#item + 1);
    return this.#nextGroup();
  }

  setVolume(volume: number) {
    this.#volume = volume;
    if (this.#audio) this.#audio.volume = volume;
  }

  setRate(rate: number) {
    this.#rate = rate;
    if (this.#audio) this.#audio.playbackRate = rate;
  }

  #releaseAudio() {
    this.#audio?.pause();
    this.#audio = null;
    if (this.#audioHref) this.#host.unloadAudio(this.#audioHref);
    this.#audioHref = null;
  }
}
