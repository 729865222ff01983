// Runs the callback once the browser has painted: two animation frames, or
// 250 ms where frames do not come (a hidden window).
export function afterNextPaint(callback: () => void): () => void {
  let done = false;
  let first = 0;
  let second = 0;
  const run = () => {
    if (done) return;
    done = true;
    cancel();
    callback();
  };
  const timer = window.setTimeout(run, 250);
  first = window.requestAnimationFrame(() => {
    second = window.requestAnimationFrame(run);
  });
  function cancel() {
    done = true;
    window.clearTimeout(timer);
    window.cancelAnimationFrame(first);
    window.cancelAnimationFrame(second);
  }
  return cancel;
}
