// Subtitles of a 60-minute podcast (600 segments of 6 s, 20 timestamps each:
// 12,000 cues): building the cues and groups, and the current cue looked up
// on every `timeupdate`. Prints the times against their targets.
//   node --import tsx bench/podcast/run.ts
import { buildCues, buildGroups, CueIndex, groupOfCue } from '../../core/podcasts/subtitles.ts';
import type { PodcastSegment } from '../../core/podcasts/types.ts';

const SEGMENTS = 600;
const STAMPS = 20;
const SEGMENT_MS = 6000;
const words = ['The', 'keeper', 'walked', 'to', 'the', '灯塔', 'and', 'waited', 'for', 'dawn.'];

const segments: PodcastSegment[] = Array.from({ length: SEGMENTS }, (_, s) => {
  const stamps = Array.from({ length: STAMPS }, (_, i) => ({ text: words[i % words.length]!, bg: i * 300, ed: i * 300 + 280 }));
  return {
    segmentIndex: s,
    startMs: s * SEGMENT_MS,
    durationMs: SEGMENT_MS,
    audioUrl: '',
    text: stamps.map((x) => x.text).join(' '),
    textTimestamps: stamps,
  };
});

function best(runs: number, work: () => void): number {
  let fastest = Infinity;
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    work();
    fastest = Math.min(fastest, performance.now() - t);
  }
  return fastest;
}

let cueCount = 0;
let groupCount = 0;
const build = best(10, () => {
  const cues = buildCues(segments);
  cueCount = cues.length;
  groupCount = buildGroups(cues).length;
});

const cues = buildCues(segments);
const groups = buildGroups(cues);
const index = new CueIndex(cues);
const LOOKUPS = 200_000;
const total = SEGMENTS * SEGMENT_MS;
let sink = 0;
const lookups = best(5, () => {
  for (let i = 0; i < LOOKUPS; i++) {
    const time = (i * 7919) % total;
    const cue = index.current(time, Math.floor(time / SEGMENT_MS));
    sink += groupOfCue(groups, cue);
  }
});
const perLookupUs = (lookups / LOOKUPS) * 1000;

console.log(`${SEGMENTS} segments, ${cueCount} cues, ${groupCount} groups (${sink > 0 ? 'checked' : ''})`);
console.log(`  cues and groups: ${build.toFixed(2)} ms (target < 20 ms)`);
console.log(`  current cue and group per timeupdate: ${perLookupUs.toFixed(3)} µs (target < 20 µs)`);
