// Runs the fake service as a child process: prints one line
// "FAKE_SERVICE_LISTENING port=N" once it accepts connections.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeService } from './service.ts';
import { routes, sockets } from './routes.ts';

function argument(name: string): string | undefined {
  const index = process.argv.indexOf(`--${name}`);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

const certDir = argument('cert-dir');
if (!certDir) {
  console.error('usage: main.ts --cert-dir DIR [--port N]');
  process.exit(2);
}

const service = await startFakeService({
  key: readFileSync(join(certDir, 'server-key.pem')),
  cert: readFileSync(join(certDir, 'server.pem')),
  port: Number(argument('port') ?? 0),
  routes,
  sockets,
});
process.stdout.write(`FAKE_SERVICE_LISTENING port=${service.port}\n`);

const stop = () => void service.close().then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// The parent's end of stdin closing means the test runner is gone.
process.stdin.on('end', stop);
process.stdin.resume();
