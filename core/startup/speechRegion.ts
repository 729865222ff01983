// The service region for the streaming speech client, which loads on demand:
// kept from start-up and handed over once the client asks for it.
import type { ServiceRegion } from '@/core/env/index.ts';

let region: ServiceRegion | undefined;
const listeners = new Set<(region: ServiceRegion) => void>();

export function keepServiceRegion(value: ServiceRegion): void {
  region = value;
  for (const listener of listeners) listener(value);
}

/** Calls `listener` with the region now (when known) and on every later one; answers the unsubscribe. */
export function onServiceRegion(listener: (region: ServiceRegion) => void): () => void {
  listeners.add(listener);
  if (region) listener(region);
  return () => listeners.delete(listener);
}
