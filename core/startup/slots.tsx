import type { ReactNode } from 'react';

// Places in the provider tree that later subsystems fill; each passes its
// children through until then.
type Slot = { children?: ReactNode };

export function DesktopUpdateProvider({ children }: Slot) {
  return <>{children}</>;
}

export function AuthProvider({ children }: Slot) {
  return <>{children}</>;
}

export function SyncProvider({ children }: Slot) {
  return <>{children}</>;
}

export function ImportProvider({ children }: Slot) {
  return <>{children}</>;
}

// The streaming speech client takes the region once it exists.
export function configureServiceRegion(_region: unknown): void {}
