// Start-up in the real window: the program (build/folivox: GTK backend,
// WebKitGTK, the front end embedded) from its start to the shell's
// `app.ui.ready` log line, which it writes when the page calls
// `desktop_ui_ready`; each run a fresh process with an empty data tree.
// Printed beside the Chromium figure of the same front end (navigation to
// `desktop_ui_ready`, bench/frontend-startup). Reports; asserts nothing.
// Without DISPLAY it runs itself again under xvfb-run.
//   scripts/build && node --import tsx bench/window/run.ts [--runs N]
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumStartup, median } from '../frontend-startup/chromium.ts';

const PROGRAM = resolve('build/folivox');
const LIMIT_MS = 120_000;
const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 5;

if (!process.env.DISPLAY) {
  const self = fileURLToPath(import.meta.url);
  const again = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1920x1080x24 -nolisten tcp', process.execPath, '--import', 'tsx', self, ...process.argv.slice(2)],
    { stdio: 'inherit' },
  );
  if (again.error) console.log('window start-up: xvfb-run is not available, skipped');
  process.exit(again.status ?? 0);
}
if (!existsSync(PROGRAM)) {
  console.log(`window start-up: ${PROGRAM} is missing (scripts/build), skipped`);
  process.exit(0);
}

interface LogLine {
  event?: string;
  timestamp?: unknown;
}

async function readyAt(logs: string): Promise<number | null> {
  let files: string[];
  try {
    files = (await readdir(logs)).filter((name) => name.endsWith('.jsonl'));
  } catch {
    return null;
  }
  for (const file of files) {
    for (const text of (await readFile(join(logs, file), 'utf8')).split('\n')) {
      if (!text.includes('"app.ui.ready"')) continue;
      let line: LogLine;
      try {
        line = JSON.parse(text) as LogLine;
      } catch {
        continue; // a line still being written
      }
      if (line.event !== 'app.ui.ready') continue;
      const at = typeof line.timestamp === 'number' ? line.timestamp : Date.parse(String(line.timestamp));
      if (Number.isFinite(at)) return at;
    }
  }
  return null;
}

// One start in a throw-away tree: milliseconds from the spawn to the ready line.
async function windowStart(): Promise<number> {
  const root = await mkdtemp(join(tmpdir(), 'folivox-window-start-'));
  for (const sub of ['home', 'data', 'config', 'runtime', 'state', 'cache']) await mkdir(join(root, sub));
  await chmod(join(root, 'runtime'), 0o700);
  const logs = join(root, 'state', 'com.corvelle.reader', 'logs');
  const env: NodeJS.ProcessEnv = {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CACHE_HOME: join(root, 'cache'),
    LANG: 'C.UTF-8',
    FOLIVOX_BACKEND: 'gtk',
    FOLIVOX_SYSTEM_THEME: 'light',
    // No session bus: the credential key never reaches the user's keyring.
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, 'no-bus')}`,
    DISPLAY: process.env.DISPLAY,
    PATH: process.env.PATH,
    ...(process.env.XAUTHORITY ? { XAUTHORITY: process.env.XAUTHORITY } : {}),
  };
  const started = Date.now();
  const program = spawn(PROGRAM, [], { env, cwd: root, stdio: 'ignore' });
  const exited = new Promise<number | null>((done) => program.once('exit', (code) => done(code)));
  let ended = false;
  void exited.then(() => (ended = true));
  try {
    for (;;) {
      const at = await readyAt(logs);
      if (at !== null) return at - started;
      if (ended) throw new Error(`the program ended with ${await exited} before it was ready`);
      if (Date.now() - started > LIMIT_MS) throw new Error('the program was not ready within 120 s');
      await new Promise((next) => setTimeout(next, 20));
    }
  } finally {
    if (!ended) program.kill('SIGTERM');
    await exited;
    // WebKit's processes may still write their caches for a moment after the shell ends.
    await rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

const window: number[] = [];
for (let run = 0; run < RUNS; run++) window.push(await windowStart());
const { readyMs } = await chromiumStartup(RUNS);
const spread = (values: number[]) => `${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)} ms`;
console.log(`real window (WebKitGTK, Xvfb), program start to desktop_ui_ready: median ${median(window).toFixed(0)} ms over ${RUNS} runs (${spread(window)})`);
console.log(`Chromium, navigation to desktop_ui_ready:                        median ${median(readyMs).toFixed(0)} ms over ${RUNS} runs (${spread(readyMs)})`);
