// Runs the fake service as a child process: prints one line
// "FAKE_SERVICE_LISTENING port=N" once it accepts connections, and with
// --proxy a second line "FAKE_PROXY_LISTENING port=N" for the counting
// CONNECT proxy. With --port-file PATH it also writes the port there, and
// with --guest-key-file PATH the run's guest signing key and with
// --update-key-file PATH its update public key, before either line.
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeService } from './service.ts';
import { startCountingProxy } from './proxy.ts';
import { routes, sockets } from './routes.ts';
import { guestSigningKey } from './routes/sign-in.ts';
import { updatePublicKey } from './routes/updates.ts';

function argument(name: string): string | undefined {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

const certDir = argument('cert-dir');
if (!certDir) {
  console.error('usage: main.ts --cert-dir DIR [--port N] [--proxy] [--port-file PATH] [--guest-key-file PATH] [--update-key-file PATH]');
  process.exit(2);
}

// Renamed into place so that a reader never sees a half-written file.
function writeWhole(path: string, text: string) {
  const temporary = `${path}.${process.pid}.tmp`;
  writeFileSync(temporary, text, { mode: 0o600 });
  renameSync(temporary, path);
}

const guestKeyFile = argument('guest-key-file');
if (guestKeyFile) writeWhole(guestKeyFile, `${guestSigningKey}\n`);
const updateKeyFile = argument('update-key-file');
if (updateKeyFile) writeWhole(updateKeyFile, `${updatePublicKey}\n`);

const proxy = process.argv.includes('--proxy') ? await startCountingProxy() : undefined;
const service = await startFakeService({
  key: readFileSync(join(certDir, 'server-key.pem')),
  cert: readFileSync(join(certDir, 'server.pem')),
  port: Number(argument('port') ?? 0),
  routes,
  sockets,
  proxy,
});
process.stdout.write(`FAKE_SERVICE_LISTENING port=${service.port}\n`);
if (proxy) process.stdout.write(`FAKE_PROXY_LISTENING port=${proxy.port}\n`);

const portFile = argument('port-file');
if (portFile) writeWhole(portFile, `${service.port}\n`);

const stop = () => void Promise.all([service.close(), proxy?.close()]).then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// The parent's end of stdin closing means the test runner is gone. A run
// with a port file belongs to no such parent and stops on SIGTERM only.
if (!portFile) {
  process.stdin.on('end', stop);
  process.stdin.resume();
}
