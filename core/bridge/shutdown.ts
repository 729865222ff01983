// Work that must finish before the program exits (run on the shell's exit
// hand-shake).
export type ShutdownTask = () => unknown;

const tasks = new Set<ShutdownTask>();

export function registerShutdownTask(task: ShutdownTask): () => void {
  tasks.add(task);
  return () => {
    tasks.delete(task);
  };
}

/** Runs every task in registration order; the last failure is thrown after all ran. */
export async function runShutdownTasks(): Promise<void> {
  let failure: { error: unknown } | undefined;
  for (const task of [...tasks]) {
    try {
      await task();
    } catch (error) {
      failure = { error };
    }
  }
  if (failure) throw failure.error;
}
