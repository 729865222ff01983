import { useEffect, useRef } from 'react';
import { useFootnoteStore } from '../store/footnote.ts';

const WIDTH = 360;
const HEIGHT = 88;
const PADDING = 10;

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
      style={{ left, top, width, maxHeight: height * 3, minHeight: height }}
    >
      <p className="p-4">{popup.text}</p>
    </div>
  );
}
