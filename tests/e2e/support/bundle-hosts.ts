// The host names of the test bundle's settings (.env.e2e), which the
// browser tests map to the fake service.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

/** Where `npm run build:e2e` puts the test bundle. */
export const E2E_BUNDLE_DIR = 'build/dist-e2e';

/** The test bundle's own hosts (.env.e2e), which its Chromium maps to the fake service. */
export function e2eBundleHosts(): string[] {
  const hosts = new Set<string>();
  for (const line of readFileSync(resolve('.env.e2e'), 'utf8').split('\n')) {
    const value = /^VITE_[A-Z0-9_]+=(.*)$/.exec(line.trim())?.[1] ?? '';
    for (const item of value.split(/[\s,]+/)) {
      try {
        if (item) hosts.add(new URL(item).hostname);
      } catch {
        // not an address
      }
    }
  }
  return [...hosts];
}

/** The test bundle's speech hosts (bare host names in .env.e2e). */
export function e2eSpeechHosts(): string[] {
  const hosts: string[] = [];
  for (const line of readFileSync(resolve('.env.e2e'), 'utf8').split('\n')) {
    const value = /^VITE_TTS_(?:HOST_[A-Z]+|GATEWAY_HOST)=(.*)$/.exec(line.trim())?.[1]?.trim();
    if (value) hosts.push(value);
  }
  return hosts;
}
