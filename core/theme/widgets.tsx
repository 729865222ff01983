import { lazy, type ComponentType } from 'react';
import { lazyLoaded } from '@/core/utils';

// The widget library stays out of the entry: pages and the app container
// pull it in when they first draw. The pages' provider is fetched beside the
// container, so a page's first draw does not wait for one more round trip.
const loadAntdPage = () => import('./antd.tsx');
const AntdPage = lazyLoaded(loadAntdPage);

export const WidgetAppContainer = lazyLoaded(() => {
  void AntdPage.preload().catch(() => {});
  return import('./AntdContainer.tsx');
});

export const GlobalMessageBridge = lazy(() =>
  import('./antd.tsx').then((module) => ({ default: module.GlobalMessageBridge })),
);

export function WithAntdProvider<P extends object>(Page: ComponentType<P>): ComponentType<P> {
  function WithAntd(props: P) {
    return <AntdPage page={Page as ComponentType<object>} props={props} />;
  }
  WithAntd.displayName = `WithAntdProvider(${Page.displayName ?? Page.name ?? 'Page'})`;
  return WithAntd;
}
