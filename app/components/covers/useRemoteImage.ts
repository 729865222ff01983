// An image address as the page can show it: managed storage addresses are
// fetched and checked by the page, any other address is used as it is.
import { useEffect, useState } from 'react';
import { acquireManagedImage, managedImageKind } from './remoteImage.ts';

export function useRemoteImage(address: string | null | undefined, enabled = true): { src: string; failed: boolean } {
  const kind = address ? managedImageKind(address) : null;
  const [state, setState] = useState<{ address: string; src: string; failed: boolean } | null>(null);
  useEffect(() => {
    if (!address || !kind || !enabled) return;
    let live = true;
    const held = acquireManagedImage(address, kind);
    held.ready.then(
      (src) => live && setState({ address, src, failed: false }),
      () => live && setState({ address, src: '', failed: true }),
    );
    return () => {
      live = false;
      held.release();
    };
  }, [address, kind, enabled]);
  if (!address) return { src: '', failed: false };
  if (!kind) return { src: address, failed: false };
  return state?.address === address ? { src: state.src, failed: state.failed } : { src: '', failed: false };
}
