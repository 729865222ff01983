// The assistant's panel (its chat, its composer and the answers' markup) loads
// when it first shows, or once the reader is idle after its first page.
import { lazy, Suspense, type ComponentProps } from 'react';

type PanelProps = ComponentProps<typeof import('./AssistantPanel.tsx').AssistantPanel>;

let loading: Promise<typeof import('./AssistantPanel.tsx')> | null = null;
const load = () =>
  (loading ??= import('./AssistantPanel.tsx').catch((error: unknown) => {
    loading = null;
    throw error;
  }));
const Panel = lazy(() => load().then((module) => ({ default: module.AssistantPanel })));

export function LazyAssistantPanel(props: PanelProps) {
  return (
    <Suspense fallback={null}>
      <Panel {...props} />
    </Suspense>
  );
}

export const preloadAssistantPanel = (): void => void load().catch(() => {});
