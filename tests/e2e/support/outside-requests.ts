// Requests a page makes to hosts that are neither its own nor the fake
// service's (https on a *.fake.test name): what a hostile service answer
// would learn the reader's address and reading times from.
import type { Page } from 'playwright-core';

export function isOutsideRequest(address: string): boolean {
  const url = new URL(address);
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  if (url.hostname === 'localhost' || url.hostname === '127.0.0.1') return false;
  return !(url.protocol === 'https:' && url.hostname.endsWith('.fake.test'));
}

/** The outside addresses `page` asks from now on, as they are asked. */
export function recordOutsideRequests(page: Page): string[] {
  const asked: string[] = [];
  page.on('request', (request) => {
    if (isOutsideRequest(request.url())) asked.push(request.url());
  });
  return asked;
}
