// An image address as the page can show it: addresses on the service's
// hosts are fetched and checked by the page, local ones (data:, blob:, the
// app's own paths) are used as they are, and any other fails as a failed
// load does, without a request.
import { useEffect, useState } from 'react';
import { acquireManagedImage, managedImageKind } from './remoteImage.ts';

const isLocalImage = (address: string) => /^(?:data:image\/|blob:|\/(?!\/))/i.test(address);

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
  if (!kind) return isLocalImage(address) ? { src: address, failed: false } : { src: '', failed: true };
  return state?.address === address ? { src: state.src, failed: state.failed } : { src: '', failed: false };
}
