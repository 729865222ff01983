// Debian's Chromium through playwright-core; no browser is downloaded.
import { chromium, type Browser } from 'playwright-core';

export const CHROMIUM_PATH = process.env.FOLIVOX_CHROMIUM ?? '/usr/bin/chromium';

// The closed network refuses Chromium's background connections, so they are off.
const BASE_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface LaunchOptions {
  /** SPKI hashes of test certificates the browser should accept (the fake service's). */
  trustedSpki?: string[];
  /** Further Chromium switches. */
  args?: string[];
  /** Host names mapped to a loopback port (the test bundle's hosts to the fake service). */
  hostMap?: { hosts: string[]; port: number };
}

/** The --host-resolver-rules switch mapping each host to 127.0.0.1:port. */
export function hostResolverRules(hosts: string[], port: number): string {
  return `--host-resolver-rules=${hosts.map((h) => `MAP ${h} 127.0.0.1:${port}`).join(', ')}`;
}

export function launchChromium(options: LaunchOptions = {}): Promise<Browser> {
  const args = [...BASE_ARGS];
  if (options.trustedSpki?.length) args.push(`--ignore-certificate-errors-spki-list=${options.trustedSpki.join(',')}`);
  if (options.hostMap?.hosts.length) args.push(hostResolverRules(options.hostMap.hosts, options.hostMap.port));
  if (options.args) args.push(...options.args);
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args });
}
