import { lazy, type ComponentType } from 'react';

// The widget library stays out of the entry: pages and the app container
// pull it in when they first draw.
const AntdPage = lazy(() => import('./antd.tsx'));

export const WidgetAppContainer = lazy(() => import('./AntdContainer.tsx'));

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
