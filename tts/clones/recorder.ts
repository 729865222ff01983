// Recording the voice to clone: the browser's MediaRecorder in the first type
// it supports, else 16-bit PCM captured with Web Audio and saved as WAV. The
// microphone is released whenever the recording ends.
import { logger } from '@/core/logging';

export const RECORDER_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'] as const;

export function pickRecorderType(isTypeSupported: ((type: string) => boolean) | undefined): string | null {
  if (!isTypeSupported) return null;
  return RECORDER_TYPES.find((type) => isTypeSupported(type)) ?? null;
}

const REFUSED = new Set(['NotAllowedError', 'PermissionDeniedError', 'SecurityError']);
const NO_DEVICE = new Set(['NotFoundError', 'DevicesNotFoundError']);

/** The text key of a failure to open the microphone. */
export function micErrorKey(error: unknown, hasAudioInput: boolean): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (typeof name === 'string' && REFUSED.has(name)) return 'voice_mic_permission';
  if (typeof name === 'string' && NO_DEVICE.has(name)) return 'voice_mic_not_found';
  if (name === 'OverconstrainedError' && !hasAudioInput) return 'voice_mic_not_found';
  return 'voice_record_failed';
}

export function recordingFileName(mimeType: string, now = Date.now()): string {
  const ext = mimeType === 'wav' ? 'wav' : mimeType.startsWith('audio/mp4') ? 'm4a' : 'webm';
  return `recording-${now}.${ext}`;
}

export class RecordingError extends Error {
  constructor(
    readonly key: string,
    readonly stage: string,
    override readonly cause?: unknown,
  ) {
    super(key);
    this.name = 'RecordingError';
  }
}

export interface ActiveRecording {
  /** Ends the recording; the file holds everything captured. */
  stop(): Promise<File>;
  /** Ends it and throws the sound away. */
  cancel(): void;
}

async function hasAudioInput(): Promise<boolean> {
  try {
    return (await navigator.mediaDevices.enumerateDevices()).some((d) => d.kind === 'audioinput');
  } catch {
    return false;
  }
}

function fail(stage: string, key: string, cause?: unknown): never {
  logger.warn('voice.recording.start_failed', { stage, key, error: (cause as { name?: string } | undefined)?.name ?? String(cause ?? '') });
  throw new RecordingError(key, stage, cause);
}

const release = (stream: MediaStream) => stream.getTracks().forEach((track) => track.stop());

/** Opens the microphone and starts recording; fails with a RecordingError carrying the text key. */
export async function startRecording(): Promise<ActiveRecording> {
  const Recorder = typeof MediaRecorder === 'undefined' ? undefined : MediaRecorder;
  const type = pickRecorderType(Recorder?.isTypeSupported?.bind(Recorder));
  const canCaptureWav = typeof AudioContext !== 'undefined';
  if (!type && !canCaptureWav) fail('format', 'voice_record_failed');
  if (!navigator.mediaDevices?.getUserMedia) fail('microphone', 'voice_record_failed');
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (error) {
    fail('microphone', micErrorKey(error, await hasAudioInput()), error);
  }
  try {
    return type && Recorder ? recordWithMediaRecorder(stream, type, Recorder) : await recordWav(stream);
  } catch (error) {
    release(stream);
    if (error instanceof RecordingError) throw error;
    fail('recorder', 'voice_record_failed', error);
  }
}

function recordWithMediaRecorder(stream: MediaStream, mimeType: string, Recorder: typeof MediaRecorder): ActiveRecording {
  const recorder = new Recorder(stream, { mimeType });
  const chunks: Blob[] = [];
  recorder.ondataavailable = (event) => {
    if (event.data.size > 0) chunks.push(event.data);
  };
  recorder.start(1000);
  let ended = false;
  return {
    stop: () =>
      new Promise<File>((resolve) => {
        if (ended) return resolve(new File(chunks, recordingFileName(mimeType), { type: mimeType }));
        ended = true;
        recorder.onstop = () => {
          release(stream);
          resolve(new File(chunks, recordingFileName(mimeType), { type: mimeType }));
        };
        recorder.stop();
      }),
    cancel() {
      if (!ended && recorder.state !== 'inactive') recorder.stop();
      ended = true;
      release(stream);
    },
  };
}

async function recordWav(stream: MediaStream): Promise<ActiveRecording> {
  const context = new AudioContext();
  await context.resume().catch(() => undefined);
  const source = context.createMediaStreamSource(stream);
  // A script processor needs no worklet file, which the page's policy would have to admit.
  const processor = context.createScriptProcessor(4096, 1, 1);
  const pieces: Float32Array[] = [];
  processor.onaudioprocess = (event) => pieces.push(new Float32Array(event.inputBuffer.getChannelData(0)));
  source.connect(processor);
  processor.connect(context.destination);
  const end = () => {
    processor.onaudioprocess = null;
    source.disconnect();
    processor.disconnect();
    release(stream);
    void context.close().catch(() => undefined);
  };
  let ended = false;
  return {
    async stop() {
      if (!ended) end();
      ended = true;
      return new File([encodeWav(pieces, context.sampleRate)], recordingFileName('wav'), { type: 'audio/wav' });
    },
    cancel() {
      if (!ended) end();
      ended = true;
    },
  };
}

/** Mono 16-bit PCM WAV of the captured pieces. */
export function encodeWav(pieces: readonly Float32Array[], sampleRate: number): ArrayBuffer {
  const count = pieces.reduce((n, p) => n + p.length, 0);
  const buffer = new ArrayBuffer(44 + count * 2);
  const view = new DataView(buffer);
  const ascii = (offset: number, text: string) => [...text].forEach((c, i) => view.setUint8(offset + i, c.charCodeAt(0)));
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + count * 2, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, count * 2, true);
  let offset = 44;
  for (const piece of pieces) {
    for (const sample of piece) {
      const s = Math.max(-1, Math.min(1, sample));
      view.setInt16(offset, s < 0 ? s * 0x8000 : s * 0x7fff, true);
      offset += 2;
    }
  }
  return buffer;
}
