// Starts one fake service for the node-side unit tests and makes the worker
// processes (started after this) trust its throw-away CA.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { TestProject } from 'vitest/node';
import { startFakeServiceProcess, type RunningFakeService } from './harness.ts';

declare module 'vitest' {
  export interface ProvidedContext {
    fakeServiceUrl: string;
  }
}

let service: RunningFakeService | undefined;
let caDir: string | undefined;

export async function setup(project: TestProject): Promise<void> {
  service = await startFakeServiceProcess();
  caDir = mkdtempSync(join(tmpdir(), 'folivox-ca-'));
  const caFile = join(caDir, 'ca.pem');
  writeFileSync(caFile, service.caPem);
  process.env.NODE_EXTRA_CA_CERTS = caFile;
  project.provide('fakeServiceUrl', service.baseUrl);
}

export async function teardown(): Promise<void> {
  await service?.stop();
  if (caDir) rmSync(caDir, { recursive: true, force: true });
}
