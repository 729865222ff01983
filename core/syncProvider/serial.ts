// Runs one job at a time; asks made while it runs collapse into one more run.
export interface Serialized {
  (): Promise<void>;
  readonly running: boolean;
}

export function serialized(job: () => Promise<void>): Serialized {
  let current: Promise<void> | null = null;
  let again = false;

  async function loop(): Promise<void> {
    try {
      do {
        again = false;
        await job();
      } while (again);
    } finally {
      current = null;
    }
  }

  const run = (() => {
    if (current) {
      again = true;
      return current;
    }
    current = loop();
    return current;
  }) as Serialized;
  Object.defineProperty(run, 'running', { get: () => current !== null });
  return run;
}
