import { useEffect, useRef } from 'react';
import type { View } from '@/reader-engine/view';
import { useFootnoteStore, type FootnotePopup as Popup } from '../store/footnote.ts';

const WIDTH = 360;
const HEIGHT = 88;
const PADDING = 10;

/** The note in a small scrolled view of its own, on the popup's background. */
function FootnoteView({ note }: { note: NonNullable<Popup['note']> }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let view: View | null = null;
    let gone = false;
    void (async () => {
      await import('@/reader-engine/view');
      if (gone || !host.current) return;
      view = document.createElement('vox-view') as View;
      view.style.cssText = 'display: block; width: 100%; height: 100%;';
      // the note is one document: its own links lead nowhere inside it
      view.addEventListener('link', (e) => e.preventDefault());
      host.current.append(view);
      await view.open(note.book);
      const renderer = view.renderer;
      if (gone || !renderer) return;
      renderer.setAttribute('flow', 'scrolled');
      renderer.setAttribute('margin', '0px');
      renderer.setAttribute('gap', '5%');
      const background = getComputedStyle(host.current!).backgroundColor;
      (renderer as { setStyles?(styles: string): void }).setStyles?.(`${note.styles}\nhtml, body { background-color: ${background} !important; }`);
      await view.init({});
    })().catch((error: unknown) => console.warn('The footnote view did not open', error));
    return () => {
      gone = true;
      view?.close();
      view?.remove();
      note.dispose();
    };
  }, [note]);
  return <div ref={host} className="bg-base-100 h-full w-full" data-testid="footnote-view" />;
}

export function FootnotePopup() {
  const popup = useFootnoteStore((s) => s.popup);
  const hide = useFootnoteStore((s) => s.hide);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!popup) return;
    const outside = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) hide();
    };
    // a press inside a book document closes it too
    const frames = [...document.querySelectorAll('iframe')].map((f) => f.contentDocument).filter((d): d is Document => !!d);
    const targets: (Document | Window)[] = [window, ...frames];
    for (const t of targets) t.addEventListener('mousedown', outside as EventListener);
    return () => {
      for (const t of targets) t.removeEventListener('mousedown', outside as EventListener);
    };
  }, [popup, hide]);

  if (!popup) return null;
  const [width, height] = popup.vertical ? [HEIGHT, WIDTH] : [WIDTH, HEIGHT];
  const left = Math.max(PADDING, Math.min(window.innerWidth - width - PADDING, popup.anchor.left));
  const below = popup.anchor.bottom + PADDING;
  const top = below + height > window.innerHeight ? Math.max(PADDING, popup.anchor.top - height - PADDING) : below;
  return (
    <div
      ref={box}
      role="dialog"
      data-testid="footnote-popup"
      data-kind={popup.kind}
      className="bg-base-100 fixed z-50 overflow-auto rounded-lg shadow-lg"
      style={popup.note ? { left, top, width, height } : { left, top, width, maxHeight: height * 3, minHeight: height }}
    >
      {popup.note ? <FootnoteView note={popup.note} /> : <p className="p-4">{popup.text}</p>}
    </div>
  );
}
