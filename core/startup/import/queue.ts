// One task after another: each starts when the previous one has settled,
// and a failed task does not stop the ones behind it. Unlike a collapsing
// runner, every call runs.
export class SerialTaskQueue {
  #tail: Promise<unknown> = Promise.resolve();

  run<T>(task: () => Promise<T> | T): Promise<T> {
    const next = this.#tail.then(task, task);
    this.#tail = next.catch(() => {});
    return next;
  }
}
