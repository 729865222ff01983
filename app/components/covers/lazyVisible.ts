// One intersection observer per scroller, shared by the covers inside it.
import { createContext, useContext, useEffect, useState, type RefObject } from 'react';

const MARGIN = '320px 0px 320px 0px';

interface Shared {
  observer: IntersectionObserver;
  callbacks: Map<Element, () => void>;
}

const observers = new WeakMap<Element, Shared>();
let viewportShared: Shared | null = null;

function sharedFor(root: Element | null): Shared {
  const existing = root ? observers.get(root) : viewportShared;
  if (existing) return existing;
  const callbacks = new Map<Element, () => void>();
  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        callbacks.get(entry.target)?.();
      }
    },
    { root, rootMargin: MARGIN },
  );
  const shared = { observer, callbacks };
  if (root) observers.set(root, shared);
  else viewportShared = shared;
  return shared;
}

export const ScrollerContext = createContext<RefObject<HTMLElement | null> | null>(null);

/** True once the element came within 320 px of its scroller's visible part. */
export function useLazyVisible(ref: RefObject<Element | null>, eager: boolean): boolean {
  const scroller = useContext(ScrollerContext);
  const [visible, setVisible] = useState(eager || typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const element = ref.current;
    if (visible || !element) return;
    const shared = sharedFor(scroller?.current ?? null);
    shared.callbacks.set(element, () => setVisible(true));
    shared.observer.observe(element);
    return () => {
      shared.callbacks.delete(element);
      shared.observer.unobserve(element);
    };
  }, [ref, scroller, visible]);
  return visible;
}
