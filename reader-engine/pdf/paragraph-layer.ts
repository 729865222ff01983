// Draws the paragraph, segment and character boxes of one page document and
// tracks the pointer over them.
import { clickParagraph } from './highlight.ts';
import { speechBlocks, validBox, type PageCharacter } from './page-text.ts';
import { segmentKey, type ParagraphModel } from './paragraph-model.ts';
import type { Box } from './types.ts';

const onOff = (flag: boolean) => (flag ? 'on' : 'off');
const ONLY_PUNCTUATION = /^\p{P}+$/u;
const TEXT_ONLY = /^[\p{L}\p{N}]+$/u;
const SYMBOL_ONLY = /^[\p{P}\p{S}]+$/u;

interface DrawnBox {
  el: HTMLElement;
  key: string;
  blockIndex: number;
  segmentIndex: number | null;
  rect: Box;
  hoverRect: Box;
}

export interface ParagraphLayer {
  draw(width: number, height: number): void;
  destroy(): void;
}

/** Reports the hovered block (or nothing) when it changes. */
export type HoverReport = (pageIndex: number, hovered: { blockIndex: number; segmentIndex: number | null } | null) => void;

/** Lines made of the character boxes: a box joins a line it overlaps by half the smaller height. */
export function mergeLines(boxes: Box[]): Box[] {
  const lines: Box[] = [];
  for (const b of boxes) {
    const line = lines.find((l) => {
      const overlap = Math.min(l[3], b[3]) - Math.max(l[1], b[1]);
      return overlap >= 0.5 * Math.min(l[3] - l[1], b[3] - b[1]);
    });
    if (line) {
      line[0] = Math.min(line[0], b[0]);
      line[1] = Math.min(line[1], b[1]);
      line[2] = Math.max(line[2], b[2]);
      line[3] = Math.max(line[3], b[3]);
    } else lines.push([...b]);
  }
  return lines;
}

/** Widened by `dx` on each side and `share` of its height above and below, kept on the page. */
export function widen(box: Box, dx: number, share: number, width: number, height: number): Box {
  const dy = (box[3] - box[1]) * share;
  return [Math.max(0, box[0] - dx), Math.max(0, box[1] - dy), Math.min(width, box[2] + dx), Math.min(height, box[3] + dy)];
}

const inside = (r: Box, x: number, y: number) => x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3];

export function createParagraphLayer(
  doc: Document,
  layer: HTMLElement,
  pageIndex: number,
  model: ParagraphModel,
  report: HoverReport,
): ParagraphLayer {
  let boxes: DrawnBox[] = [];
  let chars: { el: HTMLElement; rect: Box; active: boolean }[] = [];
  let groups = new Map<string, HTMLElement>();
  let pointer: { x: number; y: number } | null = null;
  let hovered: string | null = null;
  let lastReported: string | null = null;

  const toLayer = (event: MouseEvent) => {
    const rect = layer.getBoundingClientRect();
    const sx = rect.width ? layer.offsetWidth / rect.width : 1;
    const sy = rect.height ? layer.offsetHeight / rect.height : 1;
    return { x: (event.clientX - rect.left) * sx, y: (event.clientY - rect.top) * sy };
  };
  const onMove = (event: MouseEvent) => {
    pointer = toLayer(event);
    applyHover();
  };
  const onLeave = () => {
    pointer = null;
    applyHover();
  };
  doc.addEventListener('pointermove', onMove);
  doc.documentElement.addEventListener('pointerleave', onLeave);

  function applyHover() {
    for (const b of boxes) b.el.classList.remove('pdfParagraphBoxHovered');
    for (const g of groups.values()) g.classList.remove('pdfParagraphHoverExpansionGroupHovered');
    for (const c of chars) c.el.classList.remove('pdfCharacterBoxHovered');
    const p = pointer;
    const hit = p ? (boxes.find((b) => inside(b.rect, p.x, p.y)) ?? boxes.find((b) => inside(b.hoverRect, p.x, p.y))) : undefined;
    hovered = hit?.key ?? null;
    doc.documentElement.classList.toggle('pdf-paragraph-hover', !!hit);
    if (hit) {
      for (const b of boxes) if (b.key === hit.key) b.el.classList.add('pdfParagraphBoxHovered');
      groups.get(hit.key)?.classList.add('pdfParagraphHoverExpansionGroupHovered');
    }
    if (p && model.settings.characterBoxEnabled) {
      for (const c of chars) if (!c.active && inside(c.rect, p.x, p.y)) c.el.classList.add('pdfCharacterBoxHovered');
    }
    if (hovered !== lastReported) {
      lastReported = hovered;
      report(pageIndex, hit ? { blockIndex: hit.blockIndex, segmentIndex: hit.segmentIndex } : null);
    }
  }

  function place(el: HTMLElement, r: Box) {
    el.style.left = `${r[0]}px`;
    el.style.top = `${r[1]}px`;
    el.style.width = `${Math.max(0, r[2] - r[0])}px`;
    el.style.height = `${Math.max(0, r[3] - r[1])}px`;
  }

  function draw(width: number, height: number) {
    const settings = model.settings;
    layer.replaceChildren();
    boxes = [];
    chars = [];
    groups = new Map();
    layer.style.width = `${width}px`;
    layer.style.height = `${height}px`;
    layer.dataset.paragraphBoxes = onOff(settings.paragraphBoxEnabled);
    layer.dataset.backgroundOnly = onOff(settings.boxBackgroundOnly);
    layer.dataset.characterBoxes = onOff(settings.characterBoxEnabled);

    const page = model.page(pageIndex);
    const size = page && Array.isArray(page.page_size) ? page.page_size : null;
    const pw = size?.[0];
    const ph = size?.[1];
    if (typeof pw !== 'number' || typeof ph !== 'number' || !(pw > 0) || !(ph > 0)) return applyHover();
    const sx = width / pw;
    const sy = height / ph;
    const scale = (b: Box): Box => [b[0] * sx, b[1] * sy, b[2] * sx, b[3] * sy];
    const clip = (b: Box) => widen(b, 0, 0, width, height);

    const state = model.highlight(pageIndex);
    const record = model.boxRecord(pageIndex)!;
    const connected = model.connectedBlocks(pageIndex);
    const hover = model.hover;
    const expand = settings.paragraphSplitExpandEnabled;
    const activeRects = new Map<number, Box[]>();

    speechBlocks(page!).blocks.forEach((block, blockIndex) => {
      const bbox = validBox(block.bbox);
      if (!bbox) return;
      const segments = record.segments.filter((s) => s.blockIndex === blockIndex);
      const pieces: { segmentIndex: number | null; rects: Box[] }[] = [];
      if (!settings.paragraphSplitEnabled || !segments.length) pieces.push({ segmentIndex: null, rects: [clip(scale(bbox))] });
      else {
        const own = record.characters.filter((c) => c.blockIndex === blockIndex);
        for (const s of segments) {
          const lines = mergeLines(own.filter((c) => c.start < s.end && c.end > s.start).map((c) => c.bbox));
          pieces.push({ segmentIndex: s.segmentIndex, rects: (lines.length ? lines : [bbox]).map((r) => clip(scale(r))) });
        }
      }
      for (const piece of pieces) {
        const key = piece.segmentIndex === null ? `${blockIndex}` : segmentKey(blockIndex, piece.segmentIndex);
        const active = state.segments.size ? state.segments.has(key) : state.blocks.has(blockIndex);
        if (piece.segmentIndex !== null && expand) {
          const group = doc.createElement('div');
          group.className = 'pdfParagraphHoverExpansionGroup';
          if (active) group.classList.add('pdfParagraphHoverExpansionGroupActive');
          for (const r of piece.rects) {
            const rect = doc.createElement('div');
            rect.className = 'pdfParagraphHoverExpansionRect';
            place(rect, widen(r, 4 * sx, 0.2, width, height));
            group.append(rect);
          }
          groups.set(key, group);
          layer.append(group);
        }
        for (const r of piece.rects) {
          const el = doc.createElement('div');
          el.className = 'pdfParagraphBox';
          el.dataset.blockIndex = String(blockIndex);
          el.dataset.segmentIndex = piece.segmentIndex === null ? '' : String(piece.segmentIndex);
          el.dataset.segmentKey = key;
          let drawn = r;
          if (active) {
            el.classList.add('pdfParagraphBoxActive');
            if (state.characters.size) el.classList.add('pdfParagraphBoxOutlineOnly');
            if (expand) el.classList.add('pdfParagraphBoxActiveExpanded');
            if (expand && piece.segmentIndex !== null) drawn = widen(r, 4 * sx, 0.2, width, height);
            const list = activeRects.get(blockIndex) ?? [];
            list.push(drawn);
            activeRects.set(blockIndex, list);
          }
          if (connected.has(blockIndex)) el.classList.add('pdfParagraphBoxConnected');
          if (hover && hover.pageIndex === pageIndex && hover.blockIndex === blockIndex) {
            el.classList.add('pdfParagraphBoxConnectedHover');
          }
          place(el, drawn);
          el.addEventListener('click', (event) => {
            event.preventDefault();
            event.stopPropagation();
            clickParagraph(model, pageIndex, blockIndex, piece.segmentIndex);
          });
          boxes.push({
            el,
            key,
            blockIndex,
            segmentIndex: piece.segmentIndex,
            rect: drawn,
            hoverRect: expand ? widen(drawn, 4 * sx, 0.25, width, height) : drawn,
          });
          layer.append(el);
        }
      }
    });

    if (settings.characterBoxEnabled || state.characters.size) {
      for (const c of record.characters) drawCharacter(c, scale(c.bbox), state.characters.has(c.index), activeRects.get(c.blockIndex));
    }
    applyHover();
  }

  function drawCharacter(c: PageCharacter, rect: Box, active: boolean, blockRects: Box[] | undefined) {
    const settings = model.settings;
    if (!settings.characterBoxEnabled && !active) return;
    if (settings.skipPunctuationCharacterBox && ONLY_PUNCTUATION.test(c.text)) return;
    const el = doc.createElement('div');
    const type = TEXT_ONLY.test(c.text) ? 'text' : SYMBOL_ONLY.test(c.text) ? 'symbol' : 'other';
    el.className = `pdfCharacterBox pdfCharacterBoxType-${type}`;
    // The renderer finds a block's spoken character by it.
    el.dataset.blockIndex = String(c.blockIndex);
    if (active) el.classList.add('pdfCharacterBoxActive');
    const centre = (rect[1] + rect[3]) / 2;
    const mid = (r: Box) => Math.abs((r[1] + r[3]) / 2 - centre);
    const band =
      blockRects?.find((r) => centre >= r[1] && centre <= r[3]) ??
      blockRects?.slice().sort((a, b) => mid(a) - mid(b))[0];
    const drawn: Box = band ? [rect[0], band[1], rect[2], band[3]] : rect;
    place(el, drawn);
    chars.push({ el, rect: drawn, active });
    layer.append(el);
  }

  return {
    draw,
    destroy() {
      doc.removeEventListener('pointermove', onMove);
      doc.documentElement.removeEventListener('pointerleave', onLeave);
    },
  };
}
