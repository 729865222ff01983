// Sections read ahead of their showing (the neighbours of the shown one), so
// that turning into one waits for no reading. A read owes its section's
// unload, which whoever takes the read over pays.
import type { Section } from '../model/index.ts';
import { loadSource, type SectionSource } from './source.ts';

export interface AheadRead {
  /** Whether the section's load ran, so that its unload is owed. */
  loaded: boolean;
  source: Promise<SectionSource>;
}

export class SectionsAhead {
  readonly #reads = new Map<number, { section: Section; read: AheadRead }>();

  /** Reads these sections unless read already; lets go of any other read. */
  keep(sections: readonly Section[], indices: readonly number[]): void {
    for (const [index, { section, read }] of this.#reads) {
      if (indices.includes(index)) continue;
      this.#reads.delete(index);
      release(section, read);
    }
    for (const index of indices) {
      const section = sections[index];
      if (!section || this.#reads.has(index)) continue;
      this.#reads.set(index, { section, read: readSection(section) });
    }
  }

  /** The read of a section, handed over with the unload it owes. */
  take(index: number): AheadRead | null {
    const found = this.#reads.get(index);
    this.#reads.delete(index);
    return found?.read ?? null;
  }

  clear(): void {
    for (const { section, read } of this.#reads.values()) release(section, read);
    this.#reads.clear();
  }
}

export function readSection(section: Section): AheadRead {
  const read: AheadRead = { loaded: false, source: Promise.resolve({ markup: '', type: 'text/html' }) };
  read.source = loadSource(section, () => (read.loaded = true));
  // a failed read is the showing's to report, if it ever takes it
  read.source.catch(() => {});
  return read;
}

/** Pays the unload a read owes once the read has ended. */
export function release(section: Section, read: AheadRead): void {
  const done = () => {
    if (read.loaded) section.unload?.();
  };
  read.source.then(done, done);
}
