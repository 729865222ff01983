// Synthesising one batch into the sentence cache: each streamed sentence gets
// its displayed text (skipped parts put back), its batch and its section.
import type { SkipSegment } from '../text/skips.ts';
import { endsSection } from '../text/walk.ts';
import { TTSSentenceCache, type SynthesizedSentence } from './sentenceCache.ts';
import { ttsStreamManager, type StreamedSentence, type TTSStreamManager } from './streamSource.ts';

export interface PreloadPayload {
  lang?: string;
  text: string;
  voice: string;
  voiceType?: string;
  options?: string;
  enableEmotion?: 0 | 1;
}

/** Where a piece of a PDF batch's source text lies on its page. */
export interface PdfTextLocation {
  sectionIndex: number;
  textStart: number;
  textEnd: number;
  startTextOffset: number;
  isHeading?: boolean;
  blockIndex?: number;
}

const PDF_SEARCH_WINDOW = 96;
const PRELOAD_FAILED = '[read-aloud][preload] preloading the audio stream failed:';

/** Maps the source text without white space back to source offsets. */
function compactIndex(source: string): { compact: string; origin: number[] } {
  const origin: number[] = [];
  let compact = '';
  for (let i = 0; i < source.length; i++) {
    if (/\s/.test(source[i]!)) continue;
    origin.push(i);
    compact += source[i];
  }
  return { compact, origin };
}

/** Places each sentence of a PDF batch on its page, searching onwards from the last one. */
export class PdfSentencePlacer {
  private position = 0;
  private first = true;
  private compact: { compact: string; origin: number[] } | null = null;

  constructor(
    private readonly source: string,
    private readonly locations: readonly PdfTextLocation[],
  ) {}

  place(sentence: string, runningOffset: number): Pick<SynthesizedSentence, 'sectionIndex' | 'textOffset' | 'pdfIsHeading' | 'pdfParagraphKey'> | null {
    const wanted = sentence.trim();
    let place = -1;
    if (wanted) {
      const hit = this.source.indexOf(wanted, this.position);
      if (hit >= 0 && hit - this.position <= PDF_SEARCH_WINDOW) place = hit;
      if (place < 0) place = this.compactHit(wanted);
    }
    if (place < 0) {
      place = this.first ? runningOffset : this.position;
      this.position = place + sentence.length;
    } else this.position = place + wanted.length;
    this.first = false;
    const location = this.locations.find((l) => place >= l.textStart && place < l.textEnd) ?? this.locations.find((l) => l.textEnd > place);
    if (!location) return null;
    return {
      sectionIndex: location.sectionIndex,
      textOffset: location.startTextOffset + Math.max(0, place - location.textStart),
      pdfIsHeading: !!location.isHeading,
      ...(location.blockIndex !== undefined ? { pdfParagraphKey: `${location.sectionIndex}:${location.blockIndex}` } : {}),
    };
  }

  private compactHit(wanted: string): number {
    this.compact ??= compactIndex(this.source);
    const { compact, origin } = this.compact;
    const needle = wanted.replace(/\s+/g, '');
    const from = origin.findIndex((o) => o >= this.position);
    if (from < 0) return -1;
    const hit = compact.indexOf(needle, from);
    if (hit < 0) return -1;
    const place = origin[hit]!;
    return place - this.position <= PDF_SEARCH_WINDOW ? place : -1;
  }
}

/** The displayed text of a sentence: the segments in its span put back at their offsets. */
function withSkipsPutBack(sentence: string, at: number, segments: readonly SkipSegment[]): string {
  let text = sentence;
  let shift = 0;
  for (const segment of segments) {
    const within = Math.min(sentence.length, Math.max(0, segment.filteredInsertOffset - at));
    text = text.slice(0, within + shift) + segment.text + text.slice(within + shift);
    shift += segment.text.length;
  }
  return text;
}

/**
 * Synthesises one batch into the cache. Resolves once its first sentence is
 * cached, or when the stream ends, fails or is cancelled; reception goes on
 * in the background.
 */
export function preloadAudioStream(
  payload: PreloadPayload,
  clearFirst = false,
  signal?: AbortSignal,
  batchId = '',
  startSectionIndex?: number,
  skipPlan?: readonly SkipSegment[] | null,
  pdfLocations?: readonly PdfTextLocation[] | null,
  pdfSourceText?: string | null,
  onReleased?: () => void,
  onRequestSent?: () => void,
): Promise<void> {
  if (signal?.aborted) return Promise.resolve();
  let manager: TTSStreamManager;
  try {
    manager = ttsStreamManager();
  } catch (error) {
    console.error(PRELOAD_FAILED, error);
    onReleased?.();
    return Promise.resolve();
  }
  if (clearFirst) {
    manager.resetPreloadBatchSequence();
    TTSSentenceCache.resetSentences();
  }
  let section = startSectionIndex ?? TTSSentenceCache.getReadingSection() ?? 0;
  const segments = [...(skipPlan ?? [])].sort((a, b) => a.filteredInsertOffset - b.filteredInsertOffset);
  const placer = pdfLocations?.length && pdfSourceText ? new PdfSentencePlacer(pdfSourceText, pdfLocations) : null;
  const spoken = payload.text;

  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  void (async () => {
    let running = 0;
    let next = 0;
    try {
      const stream = manager.createViaWebSocketStream({
        voice: payload.voice,
        voiceType: payload.voiceType,
        text: spoken,
        lang: payload.lang,
        enableEmotion: payload.enableEmotion,
        options: payload.options,
        batchId,
        isPdf: !!placer,
        signal,
        onRequestSent,
      });
      for await (const sentence of stream as AsyncIterable<StreamedSentence>) {
        if (signal?.aborted) break;
        const found = sentence.text ? spoken.indexOf(sentence.text, running) : -1;
        const at = found >= 0 ? found : running;
        const end = Math.min(spoken.length, at + sentence.text.length);
        // The sentence's span runs from where the last one ended, so a segment
        // between two sentences opens the later one.
        const last = sentence.isLastSentence;
        while (next < segments.length && segments[next]!.filteredInsertOffset < running) next++;
        let upto = next;
        while (upto < segments.length && (last || segments[upto]!.filteredInsertOffset < end)) upto++;
        const text = withSkipsPutBack(sentence.text, at, segments.slice(next, upto));
        next = upto;
        const entry: SynthesizedSentence = {
          voiceData: sentence.voiceData,
          voiceTime: sentence.voiceTime,
          isLastSentence: sentence.isLastSentence,
          textSeq: sentence.textSeq,
          text,
          spokenText: sentence.text,
          batchId,
          sectionIndex: section,
        };
        if (placer) Object.assign(entry, placer.place(sentence.text, at));
        running = end;
        let after = end;
        while (after < spoken.length && /\s/.test(spoken[after]!)) after++;
        if (endsSection(spoken.slice(at, after))) section += 1;
        TTSSentenceCache.appendSentence(entry);
        release();
      }
    } catch (error) {
      console.error(PRELOAD_FAILED, error);
    } finally {
      release();
      onReleased?.();
    }
  })();
  return released;
}
