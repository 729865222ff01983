import { createHash, createPublicKey, verify } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { routes, sockets } from '../routes.ts';
import { startFakeService, type FakeService } from '../service.ts';
import { signatureText, updatePublicKey, type ReleaseConfig } from './updates.ts';

const here = dirname(fileURLToPath(import.meta.url));
let certDir: string;
let ca: string;
let service: FakeService;

interface Reply {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}

function call(path: string, method = 'GET', body?: string): Promise<Reply> {
  return new Promise((resolve, reject) => {
    const req = https.request({ host: '127.0.0.1', port: service.port, path, method, ca, servername: 'localhost' }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

const release = (config: ReleaseConfig) => call('/__fake/release', 'POST', JSON.stringify(config));
const json = async (path: string) => JSON.parse((await call(path)).body.toString()) as Record<string, any>;

// The key file's key id and Ed25519 key, from the setting's text.
function publicKey() {
  const lines = Buffer.from(updatePublicKey, 'base64').toString().split('\n');
  const raw = Buffer.from(lines[1]!, 'base64');
  expect(raw.subarray(0, 2).toString()).toBe('Ed');
  const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: raw.subarray(10).toString('base64url') }, format: 'jwk' });
  return { comment: lines[0]!, keyId: raw.subarray(2, 10), key };
}

function signatureFile(text: string) {
  const lines = Buffer.from(text, 'base64').toString().split('\n');
  const raw = Buffer.from(lines[1]!, 'base64');
  return {
    lines,
    algorithm: raw.subarray(0, 2).toString(),
    keyId: raw.subarray(2, 10),
    signature: raw.subarray(10),
    trusted: lines[2]?.replace(/^trusted comment: /, ''),
    global: lines[3] === undefined ? undefined : Buffer.from(lines[3], 'base64'),
  };
}

beforeAll(async () => {
  certDir = mkdtempSync(join(tmpdir(), 'folivox-updates-test-'));
  execFileSync(join(here, '..', 'gen-test-ca'), [certDir]);
  ca = readFileSync(join(certDir, 'ca.pem'), 'utf8');
  service = await startFakeService({
    key: readFileSync(join(certDir, 'server-key.pem')),
    cert: readFileSync(join(certDir, 'server.pem')),
    routes,
    sockets,
  });
});
afterAll(async () => {
  await service?.close();
  rmSync(certDir, { recursive: true, force: true });
});

test('the public key setting is 152 Base64 characters of a two-line key file', () => {
  expect(updatePublicKey).toMatch(/^[A-Za-z0-9+/=]{152}$/);
  const { comment, keyId } = publicKey();
  expect(comment).toBe(`untrusted comment: minisign public key ${Buffer.from(keyId).reverse().toString('hex').toUpperCase()}`);
});

test('both signature forms verify with the run key, and the global signature covers the trusted comment', () => {
  const bytes = Buffer.from('\x7fELF package bytes');
  const { key, keyId } = publicKey();
  for (const form of ['Ed', 'ED'] as const) {
    const file = signatureFile(signatureText(bytes, { signatureForm: form }));
    expect(file.algorithm).toBe(form);
    expect(file.keyId).toEqual(keyId);
    const signed = form === 'ED' ? createHash('blake2b512').update(bytes).digest() : bytes;
    expect(verify(null, signed, key, file.signature)).toBe(true);
    expect(verify(null, Buffer.concat([file.signature, Buffer.from(file.trusted!)]), key, file.global!)).toBe(true);
  }
});

test('each tampering switch breaks exactly its part of the signature file', () => {
  const bytes = Buffer.from('\x7fELF');
  const { key, keyId } = publicKey();
  const covered = (file: ReturnType<typeof signatureFile>) =>
    verify(null, Buffer.concat([file.signature, Buffer.from(file.trusted!)]), key, file.global!);

  expect(signatureFile(signatureText(bytes, { tamper: { wrongKeyId: true } })).keyId).not.toEqual(keyId);
  expect(signatureFile(signatureText(bytes, { tamper: { unknownAlgorithm: true } })).algorithm).toBe('Xy');
  expect(covered(signatureFile(signatureText(bytes, { tamper: { alterTrustedComment: true } })))).toBe(false);
  expect(signatureFile(signatureText(bytes, { tamper: { missingLines: true } })).lines).toHaveLength(3);
  expect(signatureText(bytes, { tamper: { badBase64: true } })).not.toMatch(/^[A-Za-z0-9+/=]*$/);
});

test('the offer, the manifest and the package name one another', async () => {
  await call('/__fake/release', 'DELETE');
  expect(await json('/api/configs/pc-upgrades')).toEqual({ code: 0, data: { needUpdate: 0 } });

  expect((await release({ version: '1.2.0', forced: true, packageSize: 1000, pubDate: '2026-01-02T03:04:05Z' })).status).toBe(200);
  const offer = await json('/api/configs/pc-upgrades?target=linux&arch=x86_64&innerVersion=17');
  expect(offer.data).toMatchObject({ needUpdate: 1, forceUpdate: 1, innerVersion: 18 });
  const manifestPath = new URL('update-linux-x86_64.json', offer.data.url).pathname;
  const manifest = await json(manifestPath);
  expect(manifest).toMatchObject({ version: '1.2.0', pub_date: '2026-01-02T03:04:05Z' });
  const entry = manifest.platforms['linux-x86_64'];
  const pkg = await call(new URL(entry.url).pathname + new URL(entry.url).search);
  expect(pkg.headers['content-length']).toBe('1000');
  expect([...pkg.body.subarray(0, 4)]).toEqual([0x7f, 0x45, 0x4c, 0x46]);
  const file = signatureFile(entry.signature);
  expect(verify(null, createHash('blake2b512').update(pkg.body).digest(), publicKey().key, file.signature)).toBe(true);

  // A new release retires the old package's address.
  await release({ version: '1.2.1', entryOnTop: true });
  const next = await json(manifestPath);
  expect(next.platforms).toBeUndefined();
  expect(next.url).not.toBe(entry.url);
  expect((await call(new URL(entry.url).pathname + new URL(entry.url).search)).status).toBe(404);
});

test('serving switches: chunks without a length, a status, a redirect to http, a flipped byte', async () => {
  const fetchPackage = async (config: ReleaseConfig) => {
    await release(config);
    const url = new URL((await json('/releases/update-linux-x86_64.json')).platforms['linux-x86_64'].url);
    return call(url.pathname + url.search);
  };
  const chunked = await fetchPackage({ version: '1.2.0', packageSize: 300_000, serving: { chunked: true, chunkSize: 1000 } });
  expect(chunked.headers['content-length']).toBeUndefined();
  expect(chunked.body.length).toBe(300_000);

  expect((await fetchPackage({ version: '1.2.0', serving: { status: 404 } })).status).toBe(404);
  const moved = await fetchPackage({ version: '1.2.0', serving: { redirectToHttp: true } });
  expect(moved.status).toBe(302);
  expect(moved.headers.location).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/releases\/package\?release=\d+$/);

  const original = Buffer.from('\x7fELF-abcdef');
  const flipped = await fetchPackage({ version: '1.2.0', packageBase64: original.toString('base64'), tamper: { flipPackageByte: true } });
  expect(flipped.body.length).toBe(original.length);
  expect(flipped.body.equals(original)).toBe(false);
});
