// The service region the shell resolved at start, kept for the page's life.
import { invoke } from '@/core/bridge/index.ts';
import { noteServiceOrigin } from './serviceHosts.ts';

export interface ServiceRegion {
  environment: string;
  region: string;
  base: string;
  source: string;
  ttsEndpoints: string[];
}

let region: Promise<ServiceRegion> | null = null;

export function isDomesticRegion(value: Pick<ServiceRegion, 'region'> | null | undefined): boolean {
  return value?.region === 'CN';
}

export const regionBridge = {
  /** The first answer, or failure, of `get_service_region`. */
  getRegion(): Promise<ServiceRegion> {
    region ??= invoke<ServiceRegion>('get_service_region').then((resolved) => {
      noteServiceOrigin(resolved.base);
      return resolved;
    });
    return region;
  },
  openProfiles(): Promise<void> {
    return invoke<void>('open_service_profiles');
  },
};

export function resetRegionForTests(): void {
  region = null;
}
