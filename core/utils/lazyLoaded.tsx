import { lazy, useState, type ComponentType } from 'react';

export type PreloadedComponent<P extends object> = ComponentType<P> & { preload(): Promise<{ default: ComponentType<P> }> };

// A lazily loaded component that draws at once when its code is already
// there. A plain lazy one suspends on its first draw even then, and a retry
// that suspends again further down waits out React's fallback throttle
// (some 300 ms) before it shows: nested lazy parts of one screen add those up.
export function lazyLoaded<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): PreloadedComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const preload = () =>
    (loading ??= load().then(
      (module) => {
        loaded = module.default;
        return module;
      },
      (error: unknown) => {
        // a failed fetch of the code is tried again at the next use
        loading = null;
        throw error;
      },
    ));
  const Lazy = lazy(preload) as unknown as ComponentType<P>;
  function Loaded(props: P) {
    // Fixed for the mount: switching from the lazy one would mount the part anew.
    const [Direct] = useState(() => loaded);
    return Direct ? <Direct {...props} /> : <Lazy {...props} />;
  }
  return Object.assign(Loaded, { preload });
}
