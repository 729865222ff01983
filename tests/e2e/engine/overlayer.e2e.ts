import { describe, expect, test } from 'vitest';
import { useEngineHarness, type EngineHarness } from './server.ts';

const BODY = `<p id="a">First paragraph with a few words in it.</p>
<div id="outer"><p id="b">Second paragraph, nested in a div.</p><p id="c">Third one.</p></div>
<p id="d">Last one.</p>`;

type Box = { left: number; top: number; right: number; bottom: number };

// Opens the section, draws with the given overlayer function and answers the
// drawn SVG rects with the paragraph boxes, all in frame coordinates.
async function draw(h: EngineHarness, from: string, to: string, options: Record<string, unknown> = {}) {
  return h.page.evaluate(
    async ([from, to, options]) => {
      const { harness } = window;
      await harness.open(harness.makeBook([{ markup: `<html><head><style>p { margin: 40px 0 }</style></head><body>${document.body.dataset.markup}</body></html>` }]));
      const doc = harness.doc()!;
      const { Overlayer } = harness.modules.overlayer;
      const overlayer = new Overlayer(doc);
      const range = doc.createRange();
      range.setStart(doc.getElementById(from)!.firstChild!, 6);
      range.setEnd(doc.getElementById(to)!.firstChild!, 5);
      overlayer.add('note', range, Overlayer.highlight, options);
      const box = (el: Element): Box => {
        const r = el.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      };
      const rects = [...overlayer.element.querySelectorAll('rect')].map((r) => {
        const [x, y, w, hh] = ['x', 'y', 'width', 'height'].map((n) => Number(r.getAttribute(n)));
        return { left: x!, top: y!, right: x! + w!, bottom: y! + hh! };
      });
      const hit = (x: number, y: number) => {
        const [key, , badge] = overlayer.hitTest({ x, y });
        return key === undefined ? null : { key, badge };
      };
      const last = rects.at(-1)!;
      return {
        rects,
        boxes: Object.fromEntries(['a', 'b', 'c', 'd', 'outer'].map((id) => [id, box(doc.getElementById(id)!)])),
        hitText: rects[0] ? hit(rects[0].left + 1, rects[0].top + 1) : null,
        hitBadge: hit(last.right + 8, Math.max(last.top, 16) - 4),
        gaps: [['a', 'b'], ['b', 'c']].map(([above, below]) =>
          hit(rects[0]!.left + 1, (box(doc.getElementById(above!)!).bottom + box(doc.getElementById(below!)!).top) / 2),
        ),
      };
    },
    [from, to, options] as const,
  );
}

const inside = (r: Box, b: Box) => r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;

describe('the overlayer over a shown section', () => {
  const { open } = useEngineHarness();

  async function start() {
    const h = await open();
    await h.page.evaluate((markup) => (document.body.dataset.markup = markup), BODY);
    return h;
  }

  test('a highlight across two paragraphs covers each paragraph only, never the gap', async () => {
    const h = await start();
    const { rects, boxes, gaps } = await draw(h, 'a', 'b');
    expect(rects.length).toBeGreaterThanOrEqual(2);
    expect(rects.every((r) => inside(r, boxes.a!) || inside(r, boxes.b!))).toBe(true);
    expect(rects.some((r) => inside(r, boxes.a!))).toBe(true);
    expect(rects.some((r) => inside(r, boxes.b!))).toBe(true);
    expect(gaps[0]).toBeNull();
  });

  test('a range over a whole div is split at its paragraphs, not drawn as the div', async () => {
    const h = await start();
    const { rects, boxes, gaps } = await draw(h, 'a', 'd');
    expect(rects.every((r) => ['a', 'b', 'c', 'd'].some((id) => inside(r, boxes[id]!)))).toBe(true);
    expect(rects.some((r) => inside(r, boxes.c!))).toBe(true);
    expect(gaps).toEqual([null, null]);
  });

  test('a click on the note badge reports the drawing with the badge flag', async () => {
    const h = await start();
    const { hitText, hitBadge } = await draw(h, 'a', 'b', { tailBadge: true });
    expect(hitText).toEqual({ key: 'note', badge: false });
    expect(hitBadge).toEqual({ key: 'note', badge: true });
  });
});
