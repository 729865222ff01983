// The build refuses deployment addresses the page could not safely open.
import { describe, expect, test } from 'vitest';
import { ADDRESS_SETTINGS, checkAddressSettings } from '@/vite.config.ts';

describe('address build settings', () => {
  test.each([
    [{ VITE_WEB_LIBRARY_URL: 'https://web.example/library', VITE_IOS_APP_URL: 'http://apps.example/ios' }, null],
    [{}, null],
    [{ VITE_COMMUNITY_URL: 'javascript:alert(1)' }, 'VITE_COMMUNITY_URL must be an http or https address'],
    [{ VITE_ANDROID_APP_URL: 'file:///etc/passwd' }, 'VITE_ANDROID_APP_URL must be an http or https address'],
    [{ VITE_BROWSER_EXTENSION_URL: 'not an address' }, 'VITE_BROWSER_EXTENSION_URL must be an http or https address'],
    [{ VITE_STORE_SEARCH_URL: 'https://store.example/search?q={query}' }, null],
    [{ VITE_STORE_SEARCH_URL: 'ftp://store.example/{query}' }, 'VITE_STORE_SEARCH_URL must be an http or https address'],
  ])('%o', (env, error) => {
    if (error) expect(() => checkAddressSettings(env)).toThrow(error);
    else expect(() => checkAddressSettings(env)).not.toThrow();
  });

  test('covers every address setting', () => {
    expect(ADDRESS_SETTINGS).toEqual(['VITE_WEB_LIBRARY_URL', 'VITE_COMMUNITY_URL', 'VITE_COMMUNITY_URL_DOMESTIC', 'VITE_IOS_APP_URL', 'VITE_ANDROID_APP_URL', 'VITE_BROWSER_EXTENSION_URL', 'VITE_STORE_SEARCH_URL']);
  });
});
