import type { ReactNode } from 'react';
import { AuthProvider as SignInProvider } from '@/core/auth';
import { ErrorScreenReady } from './ErrorScreens.tsx';
import { runStartupStep } from './steps.ts';

export { DesktopUpdateProvider } from '@/core/update';
export { SyncProvider } from '@/core/syncProvider';
export { appServiceProvider } from '@/core/appService';

// Places in the provider tree that later subsystems fill; each passes its
// children through until then.
type Slot = { children?: ReactNode };

export function AuthProvider({ children }: Slot) {
  return (
    <SignInProvider screenWrapper={ErrorScreenReady} runStep={runStartupStep}>
      {children}
    </SignInProvider>
  );
}

export { ImportProvider } from './import/index.ts';

// The streaming speech client loads on demand and takes the region from here.
export { keepServiceRegion as configureServiceRegion } from './speechRegion.ts';
