import { describe, expect, it, vi } from 'vitest';
import type { ServiceRegion } from '@/core/env/index.ts';
import { configureServiceRegion } from './slots.tsx';
import { onServiceRegion } from './speechRegion.ts';

const region = (name: string): ServiceRegion => ({ environment: 'production', region: name, base: 'https://api.test', source: 'preset', ttsEndpoints: ['wss://tts.test/w'] });

describe('the speech region slot', () => {
  it('keeps the start-up region for a client that loads later, and passes on later ones', () => {
    configureServiceRegion(region('CN'));
    const listener = vi.fn();
    const stop = onServiceRegion(listener);
    expect(listener).toHaveBeenCalledWith(region('CN'));
    configureServiceRegion(region('GLOBAL'));
    expect(listener).toHaveBeenLastCalledWith(region('GLOBAL'));
    stop();
    configureServiceRegion(region('CN'));
    expect(listener).toHaveBeenCalledTimes(2);
  });
});
