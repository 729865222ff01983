// One audio output for the page: each player registers a way to pause
// itself under its key, and claiming the output for one key pauses the rest.
type Pause = () => void | Promise<void>;

const players = new Map<string, Set<Pause>>();

/** Registers a player's pause; the returned function unregisters it. */
export function registerAudioOutput(key: string, pause: Pause): () => void {
  let group = players.get(key);
  if (!group) players.set(key, (group = new Set()));
  group.add(pause);
  return () => {
    const current = players.get(key);
    current?.delete(pause);
    if (current?.size === 0) players.delete(key);
  };
}

/** Pauses every player registered under another key. */
export function claimAudioOutput(key: string): void {
  for (const [other, group] of [...players]) {
    if (other === key) continue;
    for (const pause of [...group]) {
      try {
        const done = pause();
        if (done && typeof (done as Promise<void>).catch === 'function') {
          (done as Promise<void>).catch((error: unknown) => console.error('Pause previous audio failed:', error));
        }
      } catch (error) {
        console.error('Pause previous audio failed:', error);
      }
    }
  }
}

export function resetAudioOutputForTests(): void {
  players.clear();
}
