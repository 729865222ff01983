/// <reference types="vite/client" />
// Build settings of the front end (`VITE_*`). Hosts and keys are never
// literals in the source; an unset value switches its feature off.
function read(name: string): string {
  // Outside a Vite build (tools run under Node) there are no build settings.
  const value = ((import.meta.env ?? {}) as Record<string, unknown>)[name];
  return typeof value === 'string' ? value.trim() : '';
}

function list(name: string): string[] {
  return read(name)
    .split(/[\s,]+/)
    .filter(Boolean);
}

export const webProject = { name: 'folivox-pc', version: '1.1.0', innerVersion: 17 } as const;

export function buildSettings() {
  return {
    legacyTokenGraceDays: Number(read('VITE_LEGACY_TOKEN_GRACE_DAYS') || '7'),
    /** Page hosts that send no analytics. */
    webLogHosts: list('VITE_WEB_LOG_HOSTS'),
    googleClientId: read('VITE_GOOGLE_CLIENT_ID'),
    wechatAppId: read('VITE_WECHAT_APP_ID'),
    googleApiKey: read('VITE_GOOGLE_API_KEY'),
    zipKey: read('VITE_ZIP_KEY'),
    /** Origin of the business-exception report endpoint. */
    reportBase: read('VITE_REPORT_BASE'),
    /** Probe addresses of the network check, per region. */
    probeTargets: { CN: read('VITE_PROBE_TARGET_CN'), GLOBAL: read('VITE_PROBE_TARGET_GLOBAL') },
    /** Origin of the static-file host (built-in CJK fonts, samples); empty: none. */
    staticHost: read('VITE_STATIC_HOST').replace(/\/+$/, ''),
    /** Origin of the service's public object storage, whose covers and avatars the page fetches itself; empty: none. */
    objectStorageHost: read('VITE_OBJECT_STORAGE_HOST').replace(/\/+$/, ''),
    /** Every web-font style sheet the page fetches (the CJK fallback's CDN sheet too); empty: none. */
    webFontStylesheets: list('VITE_WEB_FONT_STYLESHEETS'),
    /** The streaming speech service: hosts, token URLs (a path resolves on the signed socket's https origin) and the client identity (no committed key). */
    tts: {
      domesticHost: read('VITE_TTS_HOST_DOMESTIC'),
      overseasHost: read('VITE_TTS_HOST_OVERSEAS'),
      gatewayHost: read('VITE_TTS_GATEWAY_HOST'),
      tokenUrls: {
        gateway: read('VITE_TTS_TOKEN_URL_GATEWAY'),
        domestic: read('VITE_TTS_TOKEN_URL_DOMESTIC'),
        overseas: read('VITE_TTS_TOKEN_URL_OVERSEAS'),
      },
      appId: read('VITE_TTS_APP_ID'),
      appKey: read('VITE_TTS_APP_KEY'),
    },
    /** Deployment addresses opened in the browser (http/https only, checked at build); empty: the action fails visibly. */
    webLibraryUrl: read('VITE_WEB_LIBRARY_URL'),
    communityUrl: read('VITE_COMMUNITY_URL'),
    communityUrlDomestic: read('VITE_COMMUNITY_URL_DOMESTIC'),
    androidAppUrl: read('VITE_ANDROID_APP_URL'),
    browserExtensionUrl: read('VITE_BROWSER_EXTENSION_URL'),
    /** The outside e-book store's search page; `{query}` becomes the encoded title and author. */
    storeSearchUrl: read('VITE_STORE_SEARCH_URL'),
    analytics: {
      apiKey: read('VITE_ANALYTICS_API_KEY'),
      appId: read('VITE_ANALYTICS_APP_ID'),
      projectId: read('VITE_ANALYTICS_PROJECT_ID'),
    },
  };
}

export type BuildSettings = ReturnType<typeof buildSettings>;
