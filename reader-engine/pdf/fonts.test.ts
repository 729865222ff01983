import { describe, expect, it, vi } from 'vitest';
import { PageFonts } from './fonts.ts';

// A document as far as its face set goes.
const fakeDoc = (add?: () => void) => {
  const faces = new Set<FontFace>();
  const fonts = { add: add ?? ((face: FontFace) => faces.add(face)), delete: (face: FontFace) => faces.delete(face) };
  return { doc: { fonts } as unknown as Document, faces };
};
const face = (name: string) => ({ family: name }) as FontFace;

describe('PageFonts', () => {
  it('gives each drawing page the faces registered before and while it draws, and the app every face', () => {
    const app = fakeDoc();
    const fonts = new PageFonts(app.doc);
    const [a, b, c] = [face('a'), face('b'), face('c')];
    fonts.owner.fonts.add(a);
    const page = fakeDoc();
    const release = fonts.attach(page.doc);
    // A second render of the same page overlapping the first.
    const again = fonts.attach(page.doc);
    fonts.owner.fonts.add(b);
    release();
    fonts.owner.fonts.add(c);
    again();
    fonts.owner.fonts.add(face('d'));
    expect([...page.faces].map((f) => f.family)).toEqual(['a', 'b', 'c']);
    expect([...app.faces].map((f) => f.family)).toEqual(['a', 'b', 'c', 'd']);

    const other = fakeDoc();
    const stop = fonts.attach(other.doc);
    fonts.owner.fonts.delete(b);
    stop();
    expect([...other.faces].map((f) => f.family)).toEqual(['a', 'c', 'd']);
    expect(app.faces.has(b)).toBe(false);
  });

  it('logs a page that refuses a face and keeps drawing the others', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fonts = new PageFonts(fakeDoc().doc);
    const refusing = fakeDoc(() => {
      throw new DOMException('refused', 'InvalidModificationError');
    });
    const page = fakeDoc();
    fonts.attach(refusing.doc);
    fonts.attach(page.doc);
    fonts.owner.fonts.add(face('a'));
    expect(page.faces.size).toBe(1);
    expect(warn).toHaveBeenCalledWith('PDF font face not available to its page:', expect.any(DOMException));
    warn.mockRestore();
  });
});
