// The confirm step's waveform: the decoded sound (a video's sound track too)
// reduced to peak heights between 0 and 1.

export async function waveformPeaks(file: Blob, bars = 64, context?: BaseAudioContext): Promise<number[]> {
  const ctx = context ?? new OfflineAudioContext(1, 1, 44_100);
  const audio = await ctx.decodeAudioData(await file.arrayBuffer());
  const samples = audio.getChannelData(0);
  const step = Math.max(1, Math.floor(samples.length / bars));
  const peaks: number[] = [];
  for (let bar = 0; bar < bars && bar * step < samples.length; bar += 1) {
    let peak = 0;
    for (let i = bar * step, end = Math.min(samples.length, (bar + 1) * step); i < end; i += 1) peak = Math.max(peak, Math.abs(samples[i]!));
    peaks.push(peak);
  }
  const top = Math.max(...peaks, 0);
  return top > 0 ? peaks.map((p) => p / top) : peaks;
}
