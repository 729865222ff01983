// The throw-away speech client identity the fake's token gateway accepts;
// the test bundle's .env.e2e carries the same values.
export const FAKE_TTS_APP_ID = '0F1E2D3C4B5A69788796A5B4C3D2E1F0';
export const FAKE_TTS_APP_KEY = 'A1B2C3D4E5F60718293A4B5C6D7E8F90';
export const TOKEN_PATHS = ['/speech-audio-gateway/token/get', '/folivox/token/get', '/sys-audio-gateway/token/get'] as const;
export const SIGNED_PATH = '/wapi/v1/tts/oneshot/user/tts';
export const SOCKET_PATHS = {
  domestic: '/wapi/v1/tts/oneshot/user/tts',
  overseas: '/wapi/v1/tts/zeroshot/user/tts',
  demo: '/tts-zeroshot-service-demo/wapi/v1/tts/oneshot/user/tts',
} as const;
/** The test's speech instances: `/ep/<name>` in front of a socket path. */
export const instancePath = (name: string, path: string = SOCKET_PATHS.domestic) => `/ep/${encodeURIComponent(name)}${path}`;
