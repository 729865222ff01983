// The streaming speech service: token gateway, sockets and the test's
// control path POST/GET /__fake/tts.
import { onReset, type RouteHandler, type SocketHandler } from '../../service.ts';
import { replyJson } from '../reply.ts';
import { instancePath, SOCKET_PATHS } from './identity.ts';
import { createSpeechState, resetSpeechState, type SpeechScript } from './state.ts';
import { speechSocket } from './synthesis.ts';
import { tokenRoutes } from './tokens.ts';

export { FAKE_TTS_APP_ID, FAKE_TTS_APP_KEY, instancePath, SOCKET_PATHS } from './identity.ts';
export { sentencesOf, sentenceSamples, wordsOf, SAMPLE_RATE } from './synthesis.ts';
export type { SpeechScript, SpeechFault, InstanceView } from './state.ts';

export function registerSpeech(routes: Map<string, RouteHandler>, sockets: Map<string, SocketHandler>): void {
  const state = createSpeechState();
  onReset(routes, () => resetSpeechState(state));
  for (const [key, handler] of tokenRoutes(state)) routes.set(key, handler);
  const socket = speechSocket(state);
  for (const path of Object.values(SOCKET_PATHS)) {
    sockets.set(path, socket);
    sockets.set(`/ep/:name${path}`, socket);
  }

  // {"instances": {"<name>": SpeechScript}, "tokenCors"?: boolean}; an instance given null loses its script.
  routes.set('POST /__fake/tts', ({ req, res, body }) => {
    let parsed: { instances?: Record<string, SpeechScript | null>; tokenCors?: unknown };
    try {
      parsed = JSON.parse(body) as typeof parsed;
    } catch {
      return replyJson(req, res, 400, { error: 'tts script is not JSON' });
    }
    for (const [name, script] of Object.entries(parsed.instances ?? {})) {
      if (script === null) state.scripts.delete(name);
      else state.scripts.set(name, script);
    }
    if (typeof parsed.tokenCors === 'boolean') state.tokenCors = parsed.tokenCors;
    replyJson(req, res, 200, { ok: true });
  });
  routes.set('GET /__fake/tts', ({ req, res }) => {
    replyJson(req, res, 200, {
      instances: Object.fromEntries(state.instances),
      tokenRequests: state.tokenRequests,
      issuedTokens: state.issuedTokens.size,
    });
  });
}
