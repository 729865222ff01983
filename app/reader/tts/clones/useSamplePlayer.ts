// One voice sample playing at a time, with its progress for the ring.
import { useEffect, useRef, useState } from 'react';

export function useSamplePlayer() {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState<{ id: string; progress: number } | null>(null);

  const stop = () => {
    audio.current?.pause();
    audio.current = null;
    setPlaying(null);
  };
  useEffect(() => stop, []);

  const toggle = (id: string, url: string | undefined) => {
    const same = playing?.id === id;
    stop();
    if (same || !url) return;
    const element = new Audio(url);
    audio.current = element;
    element.ontimeupdate = () => element.duration > 0 && setPlaying({ id, progress: element.currentTime / element.duration });
    element.onended = element.onerror = () => audio.current === element && stop();
    setPlaying({ id, progress: 0 });
    element.play().catch(() => audio.current === element && stop());
  };
  return { playing, toggle, stop };
}
