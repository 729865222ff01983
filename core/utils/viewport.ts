import { useEffect, useState } from 'react';

export function scaleForViewport(size: number, width: number): number {
  if (width <= 480) return size * 1.25;
  if (width <= 1_024) return size * 1.15;
  return size;
}

export function useViewportSize(size: number): number {
  const [width, setWidth] = useState(() => (typeof window !== 'undefined' ? window.innerWidth : 1_280));
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return scaleForViewport(size, width);
}
