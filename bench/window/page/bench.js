// Asks once for the host's file as a byte answer and reports how long it
// took until the Uint8Array was in hand.
const invoke = (cmd, payload) => window.__FOLIVOX_INTERNALS__.invoke(cmd, payload);

async function main() {
  const started = performance.now();
  let detail;
  try {
    const bytes = await invoke('bench_read');
    const ms = performance.now() - started;
    // Touch every page, as a reader parsing the book would.
    let sum = 0;
    for (let i = 0; i < bytes.length; i += 4096) sum += bytes[i];
    detail = { ok: bytes instanceof Uint8Array, length: bytes.length, ms, sum };
  } catch (error) {
    detail = { ok: false, error: String(error) };
  }
  await invoke('bench_done', detail);
}

main();
