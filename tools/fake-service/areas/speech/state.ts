// What the fake speech service was told to do per instance, and what it saw:
// the upgrades it answered and the frames it sent.

export interface SpeechFault {
  /** close: the socket closes with a JSON reason; error: an error frame; nonJson: a frame that is not JSON; stall: half a sentence, then silence. */
  kind: 'close' | 'error' | 'nonJson' | 'stall';
  /** Whole sentences sent before the fault. */
  afterSentences: number;
  code?: number;
  msg?: string;
  /** Requests it applies to, from the first (default 1). */
  times?: number;
}

export interface SpeechScript {
  /** Upgrades are refused with this status (403, 503...). */
  refuseStatus?: number;
  refuseTimes?: number;
  /** Milliseconds before an upgrade is accepted. */
  openDelayMs?: number;
  /** Milliseconds before the first frame of a request, and between frames. */
  firstFrameDelayMs?: number;
  frameGapMs?: number;
  fault?: SpeechFault;
  /** Sentences come without audio. */
  noAudio?: boolean;
  /** Audio in the URL-safe Base64 alphabet without padding. */
  urlSafe?: boolean;
  /** After this many whole sentences on the instance (all requests and sockets together), no more frames come. */
  droughtAfterSentences?: number;
}

export interface UpgradeRecord {
  path: string;
  status: number;
  authorized: boolean;
}

export interface FrameRecord {
  textSeq?: number;
  code: number | string;
  textLastPkg?: number;
  lastPkg?: number;
  audioBytes: number;
  text?: string;
}

export interface InstanceView {
  upgrades: UpgradeRecord[];
  requests: Record<string, unknown>[];
  frames: FrameRecord[];
}

export interface SpeechState {
  scripts: Map<string, SpeechScript>;
  instances: Map<string, InstanceView>;
  issuedTokens: Set<string>;
  tokenRequests: Array<{ path: string; ok: boolean; code: number }>;
  /** Token answers carry CORS headers (false: the page's fetch must fail). */
  tokenCors: boolean;
  faultUses: Map<string, number>;
  refusals: Map<string, number>;
  /** Whole sentences each instance has sent. */
  sentencesSent: Map<string, number>;
}

export function createSpeechState(): SpeechState {
  return { scripts: new Map(), instances: new Map(), issuedTokens: new Set(), tokenRequests: [], tokenCors: true, faultUses: new Map(), refusals: new Map(), sentencesSent: new Map() };
}

export function resetSpeechState(state: SpeechState): void {
  Object.assign(state, createSpeechState());
}

export function instanceView(state: SpeechState, name: string): InstanceView {
  let view = state.instances.get(name);
  if (!view) {
    view = { upgrades: [], requests: [], frames: [] };
    state.instances.set(name, view);
  }
  return view;
}
