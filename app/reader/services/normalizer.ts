// Settings load through the reader's gap rules from the moment the reader's
// code is on the page.
import { setViewSettingsNormalizer } from '@/core/appService';
import { normalizeViewSettings } from './viewSettings.ts';

export function installViewSettingsNormalizer(): void {
  setViewSettingsNormalizer(normalizeViewSettings);
}
