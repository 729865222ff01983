// Starts the fake service as a child process for TypeScript tests, with a
// throw-away CA generated into a temporary directory.
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { LoggedRequest, Scenario } from './service.ts';
import type { PartialUpload, PartialUploadSession, SeededObject, StoredObjectView, SyncKnobs, SyncSeed, SyncStateView } from './areas/sync/index.ts';

const here = dirname(fileURLToPath(import.meta.url));

export interface RunningFakeService {
  port: number;
  baseUrl: string;
  wsUrl: string;
  caPem: string;
  /** base64 SHA-256 of the server key's SPKI, for Chromium's --ignore-certificate-errors-spki-list. */
  serverSpki: string;
  request(method: string, path: string, body?: string): Promise<{ status: number; body: string }>;
  requests(): Promise<LoggedRequest[]>;
  setScenario(scenario: Scenario): Promise<void>;
  reset(): Promise<void>;
  /** Everything the sync model holds (shelf, groups, marks, settings, objects, uploads). */
  syncState(): Promise<SyncStateView>;
  /** The bytes of one stored file, as the object store holds them. */
  syncObject(fileId: string): Promise<Buffer>;
  seedSync(seed: SyncSeed): Promise<{ objects: SeededObject[] }>;
  setSyncKnobs(knobs: Partial<SyncKnobs>): Promise<SyncKnobs>;
  /** A chunked upload of `content` whose first chunks are already stored. */
  seedPartialUpload(upload: PartialUpload): Promise<PartialUploadSession>;
  stop(): Promise<void>;
}

export async function startFakeServiceProcess(): Promise<RunningFakeService> {
  const certDir = mkdtempSync(join(tmpdir(), 'folivox-fake-'));
  execFileSync(join(here, 'gen-test-ca'), [certDir], { stdio: 'inherit' });
  const caPem = readFileSync(join(certDir, 'ca.pem'), 'utf8');
  const serverPem = readFileSync(join(certDir, 'server.pem'), 'utf8');
  const spkiDer = new X509Certificate(serverPem).publicKey.export({ type: 'spki', format: 'der' });
  const serverSpki = createHash('sha256').update(spkiDer).digest('base64');

  // The TypeScript loader compiles the service first: seconds on a busy
  // machine. Rarely a start stays silent for good, so a silent one is
  // stopped and started again, with more time (both within a hook's 120 s).
  let started: { child: ChildProcess; port: number } | undefined;
  const failures: string[] = [];
  for (const timeoutMs of [40_000, 70_000]) {
    if (failures.length) console.error(`${failures.join('\n')}\nstarting it again`);
    try {
      started = await startOnce(certDir, timeoutMs);
      break;
    } catch (error) {
      failures.push((error as Error).message);
    }
  }
  if (!started) throw new Error(failures.join('\n'));
  const { child, port } = started;

  const request = (method: string, path: string, body?: string) =>
    new Promise<{ status: number; body: string }>((resolve, reject) => {
      const req = https.request(
        { host: '127.0.0.1', port, path, method, ca: caPem, servername: 'localhost', headers: { 'content-type': 'application/json' } },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('end', () => resolve({ status: res.statusCode ?? 0, body: Buffer.concat(chunks).toString('utf8') }));
        },
      );
      req.on('error', reject);
      req.end(body);
    });

  const control = async (method: string, what: string, body?: string) => {
    const reply = await request(method, `/__fake/${what}`, body);
    if (reply.status !== 200) throw new Error(`fake service control ${what} answered ${reply.status}: ${reply.body}`);
    return reply.body;
  };

  return {
    port,
    baseUrl: `https://127.0.0.1:${port}`,
    wsUrl: `wss://127.0.0.1:${port}`,
    caPem,
    serverSpki,
    request,
    requests: async () => JSON.parse(await control('GET', 'requests')) as LoggedRequest[],
    setScenario: async (scenario) => void (await control('POST', 'scenario', JSON.stringify(scenario))),
    reset: async () => void (await control('POST', 'reset')),
    syncState: async () => JSON.parse(await control('GET', 'sync/state')) as SyncStateView,
    syncObject: async (fileId) => {
      const view = JSON.parse(await control('GET', `sync/objects/${encodeURIComponent(fileId)}`)) as StoredObjectView;
      return Buffer.from(view.content, 'base64');
    },
    seedSync: async (seed) => JSON.parse(await control('POST', 'sync/seed', JSON.stringify(seed))) as { objects: SeededObject[] },
    setSyncKnobs: async (knobs) => JSON.parse(await control('POST', 'sync/knobs', JSON.stringify(knobs))) as SyncKnobs,
    seedPartialUpload: async (upload) => JSON.parse(await control('POST', 'sync/uploads', JSON.stringify(upload))) as PartialUploadSession,
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(certDir, { recursive: true, force: true });
    },
  };
}

function startOnce(certDir: string, timeoutMs: number): Promise<{ child: ChildProcess; port: number }> {
  const child: ChildProcess = spawn(process.execPath, ['--import', 'tsx', join(here, 'main.ts'), '--cert-dir', certDir], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => {
      child.removeAllListeners('exit');
      child.kill('SIGKILL');
      reject(new Error(`fake service did not start in ${timeoutMs / 1000} s: ${seen}`));
    }, timeoutMs);
    child.stdout!.on('data', (chunk: Buffer) => {
      seen += chunk.toString('utf8');
      const match = /FAKE_SERVICE_LISTENING port=(\d+)\n/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve({ child, port: Number(match[1]) });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`fake service exited with ${code}: ${seen}`));
    });
  });
}
