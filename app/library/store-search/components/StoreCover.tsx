// A store's cover: only web addresses load; otherwise the title stands in.
import { useState } from 'react';
import { safeHttpUrl } from '@/core/markup';

export function StoreCover({ cover, title }: { cover?: string; title: string }) {
  const [failed, setFailed] = useState(false);
  const src = failed ? null : safeHttpUrl(cover ?? null);
  return (
    <div className="store-cover" data-testid="store-cover">
      {src ? <img src={src} alt="" draggable={false} onError={() => setFailed(true)} /> : <span className="store-cover-title">{title}</span>}
    </div>
  );
}
