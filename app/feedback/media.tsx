// Media of a message: from its address, or fetched from the service and
// shown from a local object URL; and the preview with zoom and rotation.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import type { Message } from './messages.ts';
import { ticketsApi } from './tickets-api.ts';
import { Icon } from '@/core/icons';

export const ZOOM_MIN = 25;
export const ZOOM_MAX = 500;
export const ZOOM_STEP = 25;

function useMediaUrl(message: Message): string | null {
  const direct = /^https?:\/\//i.test(message.fileUrl) ? message.fileUrl : null;
  const [local, setLocal] = useState<string | null>(null);
  useEffect(() => {
    if (direct || !message.content.fileId) return;
    let url: string | null = null;
    let live = true;
    ticketsApi
      .media(message)
      .then((blob) => {
        url = URL.createObjectURL(blob);
        if (live) setLocal(url);
        else URL.revokeObjectURL(url);
      })
      .catch((error: unknown) => console.warn('feedback media failed', error));
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [direct, message]);
  return direct ?? local;
}

export function MessageMedia({ message, onOpen }: { message: Message; onOpen(): void }) {
  const url = useMediaUrl(message);
  return (
    <button type="button" className="feedback-media" onClick={onOpen} data-testid="feedback-media">
      {url && (message.type === 'VIDEO' ? <video src={url} muted preload="metadata" /> : <img src={url} alt="" />)}
    </button>
  );
}

function PreviewItem({ message, zoom, rotation }: { message: Message; zoom: number; rotation: number }) {
  const url = useMediaUrl(message);
  const style = { transform: `scale(${zoom / 100}) rotate(${rotation}deg)` };
  if (!url) return null;
  return message.type === 'VIDEO' ? <video src={url} controls style={style} /> : <img src={url} alt="" style={style} />;
}

export function nextPreviewZoom(zoom: number, direction: 1 | -1): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom + direction * ZOOM_STEP));
}

export function MediaPreview({ list, start, onClose }: { list: Message[]; start: number; onClose(): void }) {
  const [index, setIndex] = useState(start);
  const [zoom, setZoom] = useState(100);
  const [rotation, setRotation] = useState(0);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const actions: Record<string, () => void> = {
        Escape: onClose,
        ArrowLeft: () => setIndex((i) => Math.max(0, i - 1)),
        ArrowRight: () => setIndex((i) => Math.min(list.length - 1, i + 1)),
        '+': () => setZoom((z) => nextPreviewZoom(z, 1)),
        '=': () => setZoom((z) => nextPreviewZoom(z, 1)),
        '-': () => setZoom((z) => nextPreviewZoom(z, -1)),
        q: () => setRotation((r) => r - 90),
        e: () => setRotation((r) => r + 90),
        '0': () => {
          setZoom(100);
          setRotation(0);
        },
      };
      const action = actions[event.key];
      if (!action) return;
      event.preventDefault();
      event.stopPropagation();
      action();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [list.length, onClose]);
  const message = list[index];
  return createPortal(
    <div className="feedback-preview" role="dialog" onClick={onClose} data-testid="feedback-preview">
      <div className="feedback-preview-stage" onClick={(e) => e.stopPropagation()}>
        {message && <PreviewItem message={message} zoom={zoom} rotation={rotation} />}
      </div>
      <div className="feedback-preview-tools" onClick={(e) => e.stopPropagation()}>
        <button type="button" onClick={() => setZoom((z) => nextPreviewZoom(z, -1))}>−</button>
        <span>{zoom}%</span>
        <button type="button" onClick={() => setZoom((z) => nextPreviewZoom(z, 1))}>+</button>
        <button type="button" onClick={() => setRotation((r) => r + 90)}>
          <Icon name="rotate" />
        </button>
        <button type="button" onClick={onClose}>×</button>
      </div>
    </div>,
    document.body,
  );
}
