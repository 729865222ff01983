// The assistant's panel (its chat, its composer and the answers' markup) loads
// when it first shows, or once the reader is idle after its first page.
import { Suspense, type ComponentProps } from 'react';
import { lazyLoaded } from '@/core/utils';

type PanelProps = ComponentProps<typeof import('./AssistantPanel.tsx').AssistantPanel>;

const Panel = lazyLoaded<PanelProps>(() => import('./AssistantPanel.tsx').then((module) => ({ default: module.AssistantPanel })));

export function LazyAssistantPanel(props: PanelProps) {
  return (
    <Suspense fallback={null}>
      <Panel {...props} />
    </Suspense>
  );
}

export const preloadAssistantPanel = (): void => void Panel.preload().catch(() => {});
