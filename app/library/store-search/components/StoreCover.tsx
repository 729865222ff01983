// A store's cover: only from the service's hosts; otherwise the title stands in.
import { ServiceImage } from '@/app/components/covers';

export function StoreCover({ cover, title }: { cover?: string; title: string }) {
  return (
    <div className="store-cover" data-testid="store-cover">
      <ServiceImage address={cover} draggable={false} fallback={<span className="store-cover-title">{title}</span>} />
    </div>
  );
}
