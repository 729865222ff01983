// An init script that records each sound the page plays: its rate, its
// position, and when it started playing and ended (window.audioLog).
export const AUDIO_LOG = `(() => {
  // Audio elements are pooled and reused: one entry per source played.
  const entries = [];
  const watched = new WeakSet();
  const latest = (el) => entries.filter((e) => e.el === el).at(-1);
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (!watched.has(this)) {
      watched.add(this);
      this.addEventListener('playing', () => {
        let entry = latest(this);
        if (!entry || entry.endedAt !== null || entry.src !== this.currentSrc) {
          entry = { el: this, src: this.currentSrc, playingAt: performance.now(), endedAt: null, rate: null, duration: null };
          entries.push(entry);
        }
        entry.rate = this.playbackRate;
      });
      this.addEventListener('ended', () => {
        const entry = latest(this);
        if (!entry) return;
        entry.endedAt = performance.now();
        entry.duration = this.duration;
      });
      this.addEventListener('timeupdate', () => {
        const entry = latest(this);
        if (entry && entry.endedAt === null) entry.rate = this.playbackRate;
      });
    }
    return play.call(this);
  };
  window.audioLog = {
    current: () => entries.filter((e) => e.endedAt === null && !e.el.paused).map((e) => e.el).at(-1) ?? null,
    list: () => entries.map(({ playingAt, endedAt, rate, duration, el }) => ({ playingAt, endedAt, rate, duration, currentTime: el.currentTime, playing: !el.paused && !el.ended, ended: el.ended })),
  };
})();`;
