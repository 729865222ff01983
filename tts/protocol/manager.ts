// The page's one streaming speech connection: endpoint choice, tokens, the
// request per batch, the stream loop with its re-sends and resumptions, the
// two kinds of switch to a faster endpoint, and the failure reports.
import { TTSWebSocketClient, ConnectionCancelledError, type ReceivedFrame } from './client.ts';
import { TTSStreamScheduler } from './scheduler.ts';
import { closeQuietly, frameText, managerError, MANAGER_PREFIX, type SocketClass, type SocketLike } from './socket.ts';
import {
  endpointRegion,
  getTTSAccessRegion,
  getTTSDeviceRegion,
  needsToken,
  normalizeHostOverride,
  parseTtsEndpoints,
  redactSpeechUrl,
  shouldProbeTTSDomain,
  toVoiceLibrary,
  TTSNotConfiguredError,
  TTS_REGION_DOMESTIC,
  TTS_REGION_OVERSEAS,
  type SpeechService,
} from './speechService.ts';
import type {
  SentenceAudioBuffer,
  TTSManager,
  TTSRegion,
  TTSReportContext,
  TTSReportContextInput,
  TTSServiceRegionInput,
  TTSStreamParams,
  TTSStreamSentence,
  TTSWordTime,
} from './types.ts';

export const FIRST_SENTENCE_TIMEOUT_MS = 20_000;
export const REASONABLE_FIRST_SENTENCE_MS = 5_000;
export const PROBE_TIMEOUT_MS = 3_000;
export const CANDIDATE_CONNECT_TIMEOUT_MS = 3_000;
export const CANDIDATE_FIRST_SENTENCE_MS = 5_000;
export const PREFERRED_PROBE_MARGIN_MS = 300;
export const SWITCH_SETTLE_MS = 500;
const MAX_RESUMPTIONS = 2;
const SUCCESS = 10000;

export const TTS_EVENTS = {
  paragraphComplete: 'tts-preload-paragraph-complete',
  fatalError: 'ws-tts-fatal-error',
} as const;

export interface TTSSynthesisRequest {
  lan: string;
  voiceLib: string;
  voiceId: string;
  text: string;
  stream: 2;
  bizId: string;
  enableEmotion: number;
  options?: string;
  ap: { sampleRate: 16000; speed: number };
}

type Candidate = { kind: 'region'; region: TTSRegion } | { kind: 'endpoint'; url: string };

interface ActiveStream {
  /** The batch's whole text; offsets count in it. */
  text: string;
  request: TTSSynthesisRequest;
  batchId: string;
  isPdf: boolean;
  textOffset: number;
  lastTextSeq: number;
  /** Added to `textSeq` of frames the current request produces. */
  seqBase: number;
}

interface BatchRecord {
  batchId: string;
  batchNumber: number;
  text: string;
  isPdf: boolean;
}

interface CandidateResult {
  candidate: Candidate;
  socket: SocketLike;
  firstSentenceMs: number;
  frames: ReceivedFrame[];
}

export interface ManagerDependencies {
  speech: SpeechService;
  Socket: SocketClass;
  log?: (level: 'info' | 'warn' | 'error', event: string, metadata?: Record<string, unknown>) => void;
  report?: (type: 'TTS_FAILED' | 'TTS_ENDPOINT_CIRCUIT_OPEN', details: Record<string, unknown>) => void;
  dispatch?: (name: string, detail: unknown) => void;
  networkContext?: () => Promise<Record<string, unknown>>;
  createAudioBuffer: () => SentenceAudioBuffer;
  onEndpointProbing?: (probing: boolean) => void;
  now?: () => number;
  randomId?: () => string;
  forced?: () => boolean;
  deviceRegion?: () => TTSRegion;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function isAbort(error: unknown): boolean {
  return error instanceof ConnectionCancelledError || (error as { name?: string } | null)?.name === 'AbortError';
}

function isSsml(options: string | undefined): boolean {
  if (!options) return false;
  try {
    return (JSON.parse(options) as { ssml?: unknown } | null)?.ssml === true;
  } catch {
    return false;
  }
}

function reportTime(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

export class WebSocketTTSManager implements TTSManager {
  private readonly client: TTSWebSocketClient;
  private readonly scheduler: TTSStreamScheduler;
  private readonly now: () => number;
  private readonly randomId: () => string;
  private readonly forced: () => boolean;

  private preferredRegion: TTSRegion;
  private activeRegion: TTSRegion | null = null;
  private endpoints: string[] = [];
  private activeEndpoint: string | null = null;
  private wsTtsHost = '';
  private rate = 1;
  private reportContext = { speed: 1, model: '', ssml: false };
  private currentSsml = false;
  private batchRecords = new Map<string, BatchRecord>();
  private batchSequence = 0;
  private sessionGeneration = 0;
  private connectionGeneration = 0;
  private firstSentenceCheckedGeneration = -1;
  private activeStream: ActiveStream | null = null;
  private connecting: Promise<void> | null = null;
  private selection: Promise<Candidate> | null = null;
  private endpointSwitch: Promise<boolean> | null = null;
  private reliabilitySwitch: Promise<boolean> | null = null;
  private probeCount = 0;
  private currentUrl = '';

  constructor(private readonly deps: ManagerDependencies) {
    this.now = deps.now ?? (() => Date.now());
    this.randomId = deps.randomId ?? (() => crypto.randomUUID());
    this.forced = deps.forced ?? (() => false);
    this.preferredRegion = (deps.deviceRegion ?? getTTSDeviceRegion)();
    this.scheduler = new TTSStreamScheduler((event, metadata) => this.log('info', event, metadata));
    this.client = new TTSWebSocketClient(deps.Socket, {
      onFrame: (frame) => this.bookkeepFrame(frame),
      onConnectionLost: () => this.batchRecords.clear(),
      log: (event, metadata) => this.log(event.endsWith('abnormally') ? 'warn' : 'info', event, metadata),
    });
  }

  // ---- configuration ----

  isConfigured(): boolean {
    return this.forced() || this.deps.speech.isConfigured();
  }

  configureServiceRegion(serviceRegion: TTSServiceRegionInput): void {
    const preferred = getTTSAccessRegion(serviceRegion.region);
    this.setTtsEndpoints(serviceRegion.ttsEndpoints ?? []);
    if (preferred !== this.preferredRegion) {
      this.preferredRegion = preferred;
      this.activeRegion = null;
      this.activeEndpoint = null;
      this.selection = null;
    }
  }

  private setTtsEndpoints(entries: readonly string[]): void {
    if (this.forced()) return;
    const list = parseTtsEndpoints(entries, (entry) => this.log('warn', 'tts.endpoint.insecure_dropped', { endpoint: entry }));
    if (list.join('\n') === this.endpoints.join('\n')) return;
    this.endpoints = list;
    if (this.activeEndpoint && !list.includes(this.activeEndpoint)) this.activeEndpoint = null;
    this.selection = null;
  }

  setWsTtsHost(host: string): void {
    const next = host.trim();
    if (next === this.wsTtsHost) return;
    this.wsTtsHost = next;
    this.resetTransport();
    this.activeRegion = null;
  }

  setRate(rate: number): void {
    this.rate = rate;
  }

  resetPreloadBatchSequence(): void {
    this.batchSequence = 0;
  }

  setTTSReportContext(context: TTSReportContextInput): void {
    this.reportContext = { ...this.reportContext, ...context };
  }

  getTTSReportContext(): TTSReportContext {
    return {
      dateTime: reportTime(new Date(this.now())),
      speed: this.reportContext.speed,
      model: this.reportContext.model || this.activeStream?.request.voiceId || '',
      ssml: this.currentSsml,
      ttsIP: this.getCurrentWssUrl(),
    };
  }

  async getTTSExceptionReportContext(): Promise<TTSReportContext & Record<string, unknown>> {
    const network = await (this.deps.networkContext?.() ?? Promise.resolve({})).catch(() => ({}));
    return { ...this.getTTSReportContext(), ...network };
  }

  getCurrentWssUrl(): string {
    return this.currentUrl ? redactSpeechUrl(this.currentUrl) : '';
  }

  isConnected(): boolean {
    return this.client.isOpen();
  }

  // ---- addresses ----

  private usingEndpoints(): boolean {
    return !this.forced() && !this.wsTtsHost && this.endpoints.length > 0;
  }

  private candidateName(candidate: Candidate): string {
    return candidate.kind === 'region' ? candidate.region : redactSpeechUrl(candidate.url);
  }

  private unsignedUrl(candidate: Candidate): string {
    if (candidate.kind === 'endpoint') return this.deps.speech.getWebSocketUrl('', this.preferredRegion, true, candidate.url);
    return this.deps.speech.getWebSocketUrl('', candidate.region, true, this.wsTtsHost);
  }

  /** The candidate's address with a fresh token where one is needed. */
  private async signedUrl(candidate: Candidate): Promise<string> {
    const plain = this.unsignedUrl(candidate);
    // Tokens travel only over wss; an insecure override fails before any request.
    if (!/^wss:\/\//i.test(plain)) throw managerError(`Speech endpoints must use wss: ${redactSpeechUrl(plain)}`);
    if (!needsToken(plain, this.wsTtsHost, this.forced())) return plain;
    if (!this.deps.speech.isConfigured()) throw new TTSNotConfiguredError();
    const { appId, appKey } = this.deps.speech.settings;
    const token = await this.deps.speech.getAuthToken({ appId, appKey }, plain);
    const region = candidate.kind === 'region' ? candidate.region : this.preferredRegion;
    return this.deps.speech.getWebSocketUrl(token, region, true, candidate.kind === 'endpoint' ? candidate.url : this.wsTtsHost);
  }

  private currentCandidate(): Candidate {
    if (this.usingEndpoints()) return { kind: 'endpoint', url: this.activeEndpoint ?? this.endpoints[0]! };
    return { kind: 'region', region: this.activeRegion ?? this.preferredRegion };
  }

  private activate(candidate: Candidate): void {
    if (candidate.kind === 'endpoint') {
      this.activeEndpoint = candidate.url;
      this.activeRegion = endpointRegion(candidate.url, this.preferredRegion);
    } else this.activeRegion = candidate.region;
  }

  private async connectionUrl(): Promise<string> {
    if (this.forced()) {
      const url = this.deps.speech.getWebSocketUrl('', this.preferredRegion, true);
      this.currentUrl = url;
      return url;
    }
    if (!this.deps.speech.isConfigured() && !/demo/i.test(this.wsTtsHost)) {
      this.log('warn', 'tts.service.not_configured', { message: 'speech service not configured' });
      throw new TTSNotConfiguredError();
    }
    if (this.wsTtsHost && !/^wss:\/\//i.test(normalizeHostOverride(this.wsTtsHost))) {
      throw managerError(`Speech endpoints must use wss: ${redactSpeechUrl(normalizeHostOverride(this.wsTtsHost))}`);
    }
    let candidate: Candidate;
    if (this.usingEndpoints()) {
      if (!this.activeEndpoint) {
        const endpoints = this.endpoints.map((url): Candidate => ({ kind: 'endpoint', url }));
        this.activate(shouldProbeTTSDomain(this.preferredRegion, this.deviceRegion(), false) ? await this.selectFastestRegion(endpoints) : endpoints[0]!);
      }
      candidate = { kind: 'endpoint', url: this.activeEndpoint! };
    } else {
      if (!this.activeRegion) {
        this.activeRegion = this.wsTtsHost || !shouldProbeTTSDomain(this.preferredRegion, this.deviceRegion(), false)
          ? this.preferredRegion
          : ((await this.selectFastestRegion()) as { kind: 'region'; region: TTSRegion }).region;
      }
      candidate = { kind: 'region', region: this.activeRegion };
    }
    const url = await this.signedUrl(candidate);
    this.currentUrl = url;
    return url;
  }

  private deviceRegion(): TTSRegion {
    return (this.deps.deviceRegion ?? getTTSDeviceRegion)();
  }

  // ---- probing ----

  private probing(delta: 1 | -1): void {
    const was = this.probeCount > 0;
    this.probeCount += delta;
    const is = this.probeCount > 0;
    if (was !== is) this.deps.onEndpointProbing?.(is);
  }

  private probe(candidate: Candidate): Promise<number> {
    const name = this.candidateName(candidate);
    const started = this.now();
    return this.signedUrl(candidate).then(
      (url) =>
        new Promise<number>((resolve, reject) => {
          const socket = new this.deps.Socket(url);
          const timer = setTimeout(() => {
            closeQuietly(socket);
            reject(new Error(`TTS ${name} probe timeout`));
          }, PROBE_TIMEOUT_MS);
          socket.onopen = () => {
            clearTimeout(timer);
            closeQuietly(socket);
            resolve(this.now() - started);
          };
          socket.onerror = socket.onclose = () => {
            clearTimeout(timer);
            closeQuietly(socket);
            reject(new Error(`TTS ${name} probe failed`));
          };
        }),
    );
  }

  /** The fastest of `candidates` by the time a socket takes to open; one selection at a time. */
  selectFastestRegion(candidates?: Candidate[]): Promise<Candidate> {
    if (this.selection) return this.selection;
    const list = candidates ?? [
      { kind: 'region', region: TTS_REGION_DOMESTIC },
      { kind: 'region', region: TTS_REGION_OVERSEAS },
    ];
    const run = async (): Promise<Candidate> => {
      this.probing(1);
      try {
        const results = await Promise.all(list.map((c) => this.probe(c).then((ms) => ({ c, ms }), (error: unknown) => ({ c, error }))));
        const configured = list[0]?.kind === 'endpoint';
        const preferred: Candidate = configured ? { kind: 'endpoint', url: this.endpoints[0]! } : { kind: 'region', region: this.preferredRegion };
        const same = (a: Candidate, b: Candidate) => this.candidateName(a) === this.candidateName(b);
        const fullSet = configured ? list.length === this.endpoints.length : list.length === 2;
        const ok = results.filter((r): r is { c: Candidate; ms: number } => 'ms' in r);
        this.log('info', 'tts.endpoint.probed', {
          results: results.map((r) => ({ candidate: this.candidateName(r.c), ...('ms' in r ? { ms: r.ms } : { error: errorText(r.error) }) })),
        });
        if (ok.length === 0) {
          if (fullSet) return preferred;
          throw new Error('All TTS endpoint probes failed');
        }
        const fastest = ok.reduce((a, b) => (b.ms < a.ms ? b : a));
        const preferredResult = ok.find((r) => same(r.c, preferred));
        // The preferred endpoint stays while it opens fast enough to lose at most the margin.
        if (preferredResult && preferredResult.ms <= PREFERRED_PROBE_MARGIN_MS) return preferredResult.c;
        return fastest.c;
      } finally {
        this.probing(-1);
      }
    };
    const running = run();
    this.selection = running;
    running.catch(() => {}).finally(() => {
      if (this.selection === running) this.selection = null;
    });
    return running;
  }

  // ---- connection ----

  ensureConnected(): Promise<void> {
    if (this.client.isOpen()) return Promise.resolve();
    this.connecting ??= this.connectWithFailover().finally(() => {
      this.connecting = null;
    });
    return this.connecting;
  }

  private async openConnection(): Promise<void> {
    await this.client.connect(() => this.connectionUrl());
    this.connectionGeneration += 1;
    this.client.generation = this.connectionGeneration;
    this.log('info', 'tts.ws.connected', { url: this.getCurrentWssUrl(), generation: this.connectionGeneration });
  }

  private async connectWithFailover(): Promise<void> {
    const session = this.sessionGeneration;
    try {
      await this.openConnection();
    } catch (error) {
      this.log('warn', 'tts.ws.connect_failed', { error: errorText(error), url: this.getCurrentWssUrl() });
      if (session !== this.sessionGeneration || isAbort(error) || error instanceof TTSNotConfiguredError || this.forced() || this.wsTtsHost) throw error;
      const phase = /timeout/i.test(errorText(error)) ? 'websocket-connect-timeout' : 'websocket-connect-failed';
      this.reportFailure(phase, error);
      if (await this.switchEndpoint(phase)) return;
      throw error;
    }
  }

  /** Closes the connection and forgets the open batches and the active request; no new session. */
  resetTransport(): void {
    this.batchRecords.clear();
    this.activeStream = null;
    this.client.disconnect();
  }

  private closeTransport(): void {
    this.batchRecords.clear();
    this.client.disconnect();
  }

  disconnect(): void {
    this.sessionGeneration += 1;
    this.scheduler.cancel();
    this.selection = null;
    this.currentSsml = false;
    this.resetTransport();
  }

  switchEndpoint(reason: string): Promise<boolean> {
    if (this.forced() || this.wsTtsHost) return Promise.resolve(false);
    this.endpointSwitch ??= this.runEndpointSwitch(reason).finally(() => {
      this.endpointSwitch = null;
    });
    return this.endpointSwitch;
  }

  private async runEndpointSwitch(reason: string): Promise<boolean> {
    const session = this.sessionGeneration;
    const current = this.currentCandidate();
    const before = { region: this.activeRegion, endpoint: this.activeEndpoint };
    let others: Candidate[];
    if (current.kind === 'endpoint') {
      others = this.endpoints.filter((url) => url !== current.url).map((url) => ({ kind: 'endpoint', url }));
      if (others.length === 0) return false;
    } else {
      others = [{ kind: 'region', region: current.region === TTS_REGION_DOMESTIC ? TTS_REGION_OVERSEAS : TTS_REGION_DOMESTIC }];
    }
    this.selection = null;
    let winner: Candidate;
    try {
      winner = await this.selectFastestRegion(others);
    } catch (error) {
      this.activeRegion = before.region;
      this.activeEndpoint = before.endpoint;
      this.log('warn', 'tts.endpoint.switch_failed', { reason, error: errorText(error) });
      return false;
    }
    if (session !== this.sessionGeneration) return false;
    const beforeWssUrl = this.getCurrentWssUrl();
    this.activate(winner);
    this.closeTransport();
    await this.sleep(SWITCH_SETTLE_MS);
    if (session !== this.sessionGeneration) return false;
    try {
      await this.openConnection();
    } catch (error) {
      this.log('warn', 'tts.endpoint.switch_failed', { reason, error: errorText(error) });
      return false;
    }
    this.log('info', 'tts.endpoint.switched', { reason, from: beforeWssUrl, to: this.getCurrentWssUrl() });
    this.reportCircuitOpen(beforeWssUrl, reason);
    return true;
  }

  // ---- receiving and sending ----

  private bookkeepFrame(frame: Record<string, unknown>): void {
    const data = (frame.data ?? {}) as Record<string, unknown>;
    if (data.lastPkg !== 1) return;
    const named = typeof data.batchId === 'string' ? this.batchRecords.get(data.batchId) : undefined;
    const record = named ?? (this.batchRecords.size === 1 ? [...this.batchRecords.values()][0] : undefined);
    if (!record) return;
    this.batchRecords.delete(record.batchId);
    this.log('info', 'tts.batch.completed', { message: 'the batch was received in full', batchNumber: record.batchNumber });
    this.deps.dispatch?.(TTS_EVENTS.paragraphComplete, { batchId: record.batchId });
  }

  private registerBatch(batchId: string, text: string, isPdf: boolean): void {
    const known = this.batchRecords.get(batchId);
    this.batchRecords.set(batchId, { batchId, batchNumber: known?.batchNumber ?? ++this.batchSequence, text, isPdf });
  }

  private async sendMessageOnly(request: TTSSynthesisRequest, signal: AbortSignal): Promise<void> {
    if (!(await this.scheduler.waitForSubmission(signal))) throw new ConnectionCancelledError();
    await this.ensureConnected();
    if (signal.aborted) throw new ConnectionCancelledError();
    this.client.send(JSON.stringify(request));
  }

  suspendTextSubmission(): void {
    this.scheduler.suspend();
  }

  resumeTextSubmission(): void {
    this.scheduler.resume();
  }

  // ---- the stream ----

  private buildRequest(params: TTSStreamParams, text: string): TTSSynthesisRequest {
    const { voiceLib, voiceId } = toVoiceLibrary(params.voice, params.voiceType);
    return {
      lan: params.lang || 'zh',
      voiceLib,
      voiceId,
      text,
      stream: 2,
      bizId: `folivox_web_${this.randomId()}`,
      enableEmotion: params.enableEmotion === 1 ? 1 : 0,
      ...(params.options !== undefined ? { options: params.options } : {}),
      ap: { sampleRate: 16000, speed: Math.round(this.rate * 100) },
    };
  }

  /** The stream's request for what is still unanswered, numbered on from the last sentence. */
  private remainderRequest(stream: ActiveStream): TTSSynthesisRequest | null {
    const rest = stream.text.slice(stream.textOffset);
    if (!rest.trim()) return null;
    return { ...stream.request, text: rest, bizId: `folivox_web_${this.randomId()}` };
  }

  async *createViaWebSocketStream(params: TTSStreamParams): AsyncGenerator<TTSStreamSentence, void, undefined> {
    const slot = await this.scheduler.acquire(params.signal);
    if (!slot) return;
    const onAbort = () => this.resetTransport();
    slot.signal.addEventListener('abort', onAbort, { once: true });
    try {
      if (slot.signal.aborted) return;
      yield* this.runStream(params, slot.signal);
    } finally {
      slot.signal.removeEventListener('abort', onAbort);
      slot.release();
    }
  }

  private async *runStream(params: TTSStreamParams, signal: AbortSignal): AsyncGenerator<TTSStreamSentence, void, undefined> {
    this.currentSsml = isSsml(params.options);
    const request = this.buildRequest(params, params.text);
    const batchId = params.batchId ?? request.bizId;
    const stream: ActiveStream = { text: params.text, request, batchId, isPdf: params.isPdf ?? false, textOffset: 0, lastTextSeq: -1, seqBase: 0 };
    this.activeStream = stream;
    this.registerBatch(batchId, params.text, stream.isPdf);
    let armed = !this.forced() && !this.wsTtsHost && this.firstSentenceCheckedGeneration !== this.connectionGeneration;
    let completed = false;
    let sentenceSeen = false;
    let resumptions = 0;
    let failures = 0;
    let audio = this.deps.createAudioBuffer();
    let times: TTSWordTime[] = [];
    let assembling = -1;
    const freshSentence = () => {
      audio = this.deps.createAudioBuffer();
      times = [];
    };

    try {
      await this.sendMessageOnly(request, signal);
      params.onRequestSent?.();
      let sentAt = this.now();
      // The first-sentence check belongs to the connection the request went out on.
      armed = armed && this.firstSentenceCheckedGeneration !== this.connectionGeneration;

      while (!completed && !signal.aborted) {
        let received: ReceivedFrame;
        if (armed && !sentenceSeen) {
          try {
            received = await this.client.waitForNextMessage(Math.max(1, FIRST_SENTENCE_TIMEOUT_MS - (this.now() - sentAt)));
          } catch (error) {
            if (signal.aborted) break;
            if (isUnreadable(error)) throw error;
            armed = false;
            this.firstSentenceCheckedGeneration = this.connectionGeneration;
            const unavailable = !this.client.isOpen();
            const elapsed = this.now() - sentAt;
            this.log('warn', 'tts.stream.first_sentence', { ok: false, elapsedMs: elapsed, thresholdMs: FIRST_SENTENCE_TIMEOUT_MS, unavailable });
            if (this.wsTtsHost) throw error;
            const phase = unavailable ? 'first-sentence-disconnected' : 'first-sentence-timeout';
            this.reportFailure(phase, error);
            if (await this.switchAfterReliabilityCheck(phase, elapsed, unavailable, signal)) continue;
            throw error;
          }
        } else {
          try {
            received = await this.client.waitForNextMessage();
          } catch (error) {
            if (signal.aborted) break;
            if (isUnreadable(error) || this.client.isOpen() || resumptions >= MAX_RESUMPTIONS) throw error;
            resumptions += 1;
            if (!this.remainderRequest(stream)) throw error;
            this.log('warn', 'tts.stream.resuming', { message: 'the stream broke off, resuming the remaining text', resumption: resumptions, offset: stream.textOffset });
            if (await this.switchAfterReliabilityCheck('stream-disconnected', this.now() - sentAt, true, signal)) {
              this.registerBatch(batchId, stream.text, stream.isPdf);
              continue;
            }
            await this.sleep(Math.min(resumptions * 1000, 2000));
            if (signal.aborted) break;
            await this.resend(stream, signal);
            sentAt = this.now();
            freshSentence();
            continue;
          }
        }

        if (received.generation !== assembling) {
          if (assembling !== -1) freshSentence();
          assembling = received.generation;
        }
        let sentence: TTSStreamSentence | undefined;
        try {
          sentence = this.processFrame(received, stream, audio, times);
        } catch (error) {
          freshSentence();
          failures += 1;
          this.log('warn', 'tts.stream.frame_failed', { error: errorText(error), failures });
          if (failures >= 3) {
            this.log('error', 'tts.stream.fatal', { message: 'the 2 retries are used up, read-aloud stops with the error', error: errorText(error) });
            if (!params.suppressFatalError) this.deps.dispatch?.(TTS_EVENTS.fatalError, { error: errorText(error), messageKey: 'reader_tts_service_error' });
            throw error;
          }
          if (failures === 1) {
            await this.sleep(2000);
            if (signal.aborted) break;
            this.closeTransport();
          } else {
            this.closeTransport();
            await this.sleep(SWITCH_SETTLE_MS);
            if (signal.aborted) break;
          }
          if (!(await this.resend(stream, signal))) completed = true;
          sentAt = this.now();
          continue;
        }
        if (!sentence) {
          if (isLastFrame(received.frame)) completed = true;
          continue;
        }
        if (armed && !sentenceSeen) {
          const latency = this.now() - sentAt;
          armed = false;
          this.firstSentenceCheckedGeneration = this.connectionGeneration;
          this.log('info', 'tts.stream.first_sentence', { ok: true, latencyMs: latency, reasonable: latency <= REASONABLE_FIRST_SENTENCE_MS });
        }
        sentenceSeen = true;
        freshSentence();
        if (sentence.isLastSentence) completed = true;
        yield sentence;
      }
    } finally {
      this.batchRecords.delete(batchId);
      if (this.activeStream === stream) {
        // A stream left unfinished leaves its frames on the socket: the next one starts afresh.
        if (!completed) this.resetTransport();
        this.activeStream = null;
      }
      this.client.failWaiters('Stream ended');
    }
  }

  /** Sends the unanswered remainder; false when nothing is left to say. */
  private async resend(stream: ActiveStream, signal: AbortSignal): Promise<boolean> {
    const request = this.remainderRequest(stream);
    if (!request) return false;
    stream.request = request;
    stream.seqBase = stream.lastTextSeq + 1;
    this.registerBatch(stream.batchId, stream.text, stream.isPdf);
    await this.sendMessageOnly(request, signal);
    this.log('info', 'tts.stream.resent', { offset: stream.textOffset, seqBase: stream.seqBase });
    return true;
  }

  /** Adds one frame to the sentence being assembled; answers the sentence when the frame completes it. */
  private processFrame(received: ReceivedFrame, stream: ActiveStream, audio: SentenceAudioBuffer, times: TTSWordTime[]): TTSStreamSentence | undefined {
    const { frame } = received;
    if (frame.code !== SUCCESS) throw new Error(`TTS API error: ${String(frame.code)} - ${String(frame.msg ?? '')}`);
    const data = (frame.data ?? {}) as Record<string, unknown>;
    if (typeof data.audio === 'string' && data.audio) audio.addChunk(data.audio);
    if (Array.isArray(data.textTime)) {
      for (const t of data.textTime as Array<{ txt?: unknown; bg?: unknown; ed?: unknown }>) {
        times.push({ txt: String(t?.txt ?? ''), startTime: Number(t?.bg ?? 0), endTime: Number(t?.ed ?? 0) });
      }
    }
    if (data.textLastPkg !== 1) return undefined;
    const rawSeq = Number(data.textSeq ?? 0);
    const textSeq = received.raised ? rawSeq : rawSeq + stream.seqBase;
    stream.lastTextSeq = Math.max(stream.lastTextSeq, textSeq);
    const text = typeof data.text === 'string' ? data.text : '';
    const found = text ? stream.text.indexOf(text, stream.textOffset) : -1;
    stream.textOffset = found >= 0 ? found + text.length : Math.min(stream.text.length, stream.textOffset + text.length);
    return { voiceData: audio.toWavBase64() ?? '', voiceTime: times.slice(), isLastSentence: data.lastPkg === 1, textSeq, text };
  }

  // ---- reliability switch ----

  handleBufferStallFallback(waitedMs: number): Promise<boolean> {
    return this.switchAfterReliabilityCheck('buffer-stall', waitedMs);
  }

  switchAfterReliabilityCheck(reason: string, currentLatencyMs: number, currentUnavailable = false, signal?: AbortSignal): Promise<boolean> {
    if (this.forced() || this.wsTtsHost) return Promise.resolve(false);
    this.reliabilitySwitch ??= this.runReliabilitySwitch(reason, currentLatencyMs, currentUnavailable, signal).finally(() => {
      this.reliabilitySwitch = null;
    });
    return this.reliabilitySwitch;
  }

  private async runReliabilitySwitch(reason: string, currentLatencyMs: number, currentUnavailable: boolean, signal?: AbortSignal): Promise<boolean> {
    const stream = this.activeStream;
    if (!stream) return false;
    if (!(await this.scheduler.waitForSubmission(signal)) || this.activeStream !== stream) return false;
    const request = this.remainderRequest(stream);
    if (!request) return false;
    const session = this.sessionGeneration;
    const base = stream.lastTextSeq + 1;
    const current = this.currentCandidate();
    const candidates: Candidate[] =
      current.kind === 'endpoint'
        ? this.endpoints.filter((url) => url !== current.url).map((url) => ({ kind: 'endpoint', url }))
        : [{ kind: 'region', region: current.region === TTS_REGION_DOMESTIC ? TTS_REGION_OVERSEAS : TTS_REGION_DOMESTIC }];
    if (candidates.length === 0) return false;
    const receivedBefore = this.client.receivedCount;
    this.probing(1);
    let results: Array<CandidateResult | undefined>;
    try {
      results = await Promise.all(
        candidates.map((c) =>
          this.testCandidateWithText(c, request, base, signal).catch((error: unknown) => {
            this.log('warn', 'tts.endpoint.candidate_failed', { candidate: this.candidateName(c), error: errorText(error) });
            return undefined;
          }),
        ),
      );
    } finally {
      this.probing(-1);
    }
    const ok = results.filter((r): r is CandidateResult => r !== undefined);
    const winner = ok.length ? ok.reduce((a, b) => (b.firstSentenceMs < a.firstSentenceMs ? b : a)) : undefined;
    for (const r of ok) if (r !== winner) closeQuietly(r.socket);
    if (!winner) return false;
    const better = currentUnavailable || winner.firstSentenceMs < currentLatencyMs;
    if (signal?.aborted || session !== this.sessionGeneration || this.client.receivedCount !== receivedBefore || this.activeStream !== stream || !better) {
      closeQuietly(winner.socket);
      return false;
    }
    const beforeWssUrl = this.getCurrentWssUrl();
    this.activate(winner.candidate);
    this.currentUrl = this.unsignedUrl(winner.candidate);
    stream.request = request;
    stream.seqBase = base;
    this.connectionGeneration += 1;
    this.firstSentenceCheckedGeneration = this.connectionGeneration;
    this.client.generation = this.connectionGeneration;
    this.client.adopt(winner.socket, winner.frames.map((f) => ({ ...f, generation: this.connectionGeneration })));
    this.log('info', 'tts.endpoint.switched', { reason, from: beforeWssUrl, to: this.getCurrentWssUrl(), firstSentenceMs: winner.firstSentenceMs });
    this.reportCircuitOpen(beforeWssUrl, reason);
    return true;
  }

  private async testCandidateWithText(candidate: Candidate, request: TTSSynthesisRequest, base: number, signal?: AbortSignal): Promise<CandidateResult> {
    const name = this.candidateName(candidate);
    const url = await this.signedUrl(candidate);
    const socket = new this.deps.Socket(url);
    const frames: ReceivedFrame[] = [];
    const closedText = (stage: string, event: { code?: number; reason?: string; wasClean?: boolean }) => {
      const parts = [`closeCode=${event?.code ?? ''}`, `wasClean=${event?.wasClean ?? ''}`];
      if (event?.reason) {
        try {
          const reason = JSON.parse(event.reason) as { code?: unknown; msg?: unknown; message?: unknown; traceId?: unknown };
          if (reason.code !== undefined) parts.push(`businessCode=${String(reason.code)}`);
          const message = reason.msg ?? reason.message;
          if (message !== undefined) parts.push(`businessMessage=${String(message)}`);
          if (reason.traceId !== undefined) parts.push(`traceId=${String(reason.traceId)}`);
        } catch {
          // A reason that is not JSON says nothing more.
        }
      }
      return `TTS ${name} candidate ${stage} closed; ${parts.join('; ')}`;
    };
    try {
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`TTS ${name} candidate connection timeout`)), CANDIDATE_CONNECT_TIMEOUT_MS);
        socket.onopen = () => {
          clearTimeout(timer);
          resolve();
        };
        socket.onerror = () => {
          clearTimeout(timer);
          reject(new Error(`TTS ${name} candidate connection failed`));
        };
        socket.onclose = (event) => {
          clearTimeout(timer);
          reject(new Error(closedText('connection', event)));
        };
      });
      if (!(await this.scheduler.waitForSubmission(signal))) throw new ConnectionCancelledError();
      const sentAt = this.now();
      const firstSentenceMs = await new Promise<number>((resolve, reject) => {
        let done = false;
        const timer = setTimeout(() => reject(new Error(`TTS ${name} candidate first sentence timeout`)), CANDIDATE_FIRST_SENTENCE_MS);
        const fail = (error: Error) => {
          clearTimeout(timer);
          reject(error);
        };
        socket.onmessage = (event) => {
          let frame: Record<string, unknown>;
          try {
            frame = JSON.parse(frameText(event.data)) as Record<string, unknown>;
          } catch {
            if (!done) fail(new Error(`TTS ${name} candidate sent an unreadable frame`));
            return;
          }
          if (!done && frame.code !== SUCCESS) {
            fail(new Error(`TTS ${name} candidate error: ${String(frame.code)} - ${String(frame.msg ?? '')}`));
            return;
          }
          const data = (frame.data ?? {}) as Record<string, unknown>;
          const raised = typeof data.textSeq === 'number' ? { ...frame, data: { ...data, textSeq: data.textSeq + base } } : frame;
          frames.push({ frame: raised, generation: 0, raised: true });
          if (!done && data.textLastPkg === 1) {
            done = true;
            clearTimeout(timer);
            resolve(this.now() - sentAt);
          }
        };
        socket.onerror = () => fail(new Error(`TTS ${name} candidate connection failed`));
        socket.onclose = (event) => fail(new Error(closedText('first-sentence', event)));
        socket.send(JSON.stringify(request));
      });
      // Until it is adopted or closed, a winner keeps what it receives for the replay.
      socket.onclose = socket.onerror = null;
      return { candidate, socket, firstSentenceMs, frames };
    } catch (error) {
      closeQuietly(socket);
      throw error;
    }
  }

  // ---- reports and logs ----

  private reportFailure(phase: string, error: unknown): void {
    const errorCode = (error as { code?: unknown; name?: string } | null)?.code ?? (error as Error | null)?.name ?? 'Error';
    void this.getTTSExceptionReportContext().then((context) =>
      this.deps.report?.('TTS_FAILED', { ...context, phase, errorCode: String(errorCode), errorMsg: errorText(error) }),
    );
  }

  private reportCircuitOpen(beforeWssUrl: string, reason: string): void {
    void this.getTTSExceptionReportContext().then((context) => this.deps.report?.('TTS_ENDPOINT_CIRCUIT_OPEN', { ...context, beforeWssUrl, reason }));
  }

  private log(level: 'info' | 'warn' | 'error', event: string, metadata: Record<string, unknown> = {}): void {
    this.deps.log?.(level, event, metadata);
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }
}

function isUnreadable(error: unknown): boolean {
  return errorText(error).startsWith(`${MANAGER_PREFIX} Unreadable frame`);
}

function isLastFrame(frame: Record<string, unknown>): boolean {
  return ((frame.data ?? {}) as Record<string, unknown>).lastPkg === 1;
}
