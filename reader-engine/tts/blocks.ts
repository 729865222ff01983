// The blocks of a section document, read lazily and kept once prepared.
import { BLOCK_TAGS } from '../overlayer/index.ts';

const SHOW_ELEMENT = 0x1;

/** Ranges from the start of each block element to the start of the next; blank ones are left out. */
export function* blockRanges(doc: Document): Generator<Range> {
  const body = doc.body;
  if (!body) return;
  let block = doc.createRange();
  block.setStart(body, 0);
  const walker = doc.createTreeWalker(body, SHOW_ELEMENT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!BLOCK_TAGS.has((node as Element).localName.toLowerCase())) continue;
    block.setEndBefore(node);
    if (block.toString().trim()) yield block;
    block = doc.createRange();
    block.setStart(node, 0);
  }
  block.setEnd(body, body.childNodes.length);
  if (block.toString().trim()) yield block;
}

/** A cursor over a lazily read sequence; each item is prepared when first reached. */
export class BlockCursor<Raw, Item> {
  readonly #raws: Raw[] = [];
  readonly #items = new Map<number, Item>();
  readonly #source: Iterator<Raw>;
  readonly #prepare: (raw: Raw) => Item;
  #index = -1;
  #done = false;

  constructor(source: Iterable<Raw>, prepare: (raw: Raw) => Item) {
    this.#source = source[Symbol.iterator]();
    this.#prepare = prepare;
  }

  #read(): boolean {
    if (this.#done) return false;
    const { done, value } = this.#source.next();
    if (done) this.#done = true;
    else this.#raws.push(value);
    return !done;
  }

  #item(index: number): Item | undefined {
    if (index < 0 || index >= this.#raws.length) return undefined;
    let item = this.#items.get(index);
    if (item === undefined) {
      item = this.#prepare(this.#raws[index]!);
      this.#items.set(index, item);
    }
    return item;
  }

  #moveTo(index: number): Item | undefined {
    while (index >= this.#raws.length && this.#read());
    const item = this.#item(index);
    if (item !== undefined) this.#index = index;
    return item;
  }

  current(): Item | undefined {
    return this.#item(this.#index);
  }

  first(): Item | undefined {
    return this.#moveTo(0);
  }

  last(): Item | undefined {
    while (this.#read());
    return this.#moveTo(this.#raws.length - 1);
  }

  prev(): Item | undefined {
    return this.#moveTo(this.#index - 1);
  }

  next(): Item | undefined {
    return this.#moveTo(this.#index + 1);
  }

  /** The first item whose source matches, reading further as needed. */
  find(test: (raw: Raw) => boolean): Item | undefined {
    for (let index = 0; index < this.#raws.length || this.#read(); index++) {
      if (test(this.#raws[index]!)) return this.#moveTo(index);
    }
    return undefined;
  }
}
