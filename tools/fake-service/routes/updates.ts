// The release service: the upgrade offer, the release manifest and the
// package, signed with a throw-away Ed25519 key made for this run. POST
// /__fake/release sets the release (a ReleaseConfig); DELETE takes it away,
// and the offer then says there is no update.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import type { ServerResponse } from 'node:http';
import type { RouteContext, RouteHandler } from '../service.ts';

export interface ReleaseTampering {
  wrongKeyId?: boolean;
  /** The package served differs in one byte from the one signed. */
  flipPackageByte?: boolean;
  /** The trusted comment is changed after the global signature was made. */
  alterTrustedComment?: boolean;
  badBase64?: boolean;
  unknownAlgorithm?: boolean;
  /** The signature file ends after its signature line. */
  missingLines?: boolean;
}

export interface PackageServing {
  status?: number;
  /** No Content-Length: the body goes out in chunks of `chunkSize`. */
  chunked?: boolean;
  chunkSize?: number;
  /** Sends this many bytes, then nothing more while the connection stays open. */
  stallAfterBytes?: number;
  /** Declared instead of the real length; the connection is cut after the body. */
  contentLength?: number;
  /** Answers 302 to the same path over plain http. */
  redirectToHttp?: boolean;
}

export interface ReleaseConfig {
  version: string;
  /** The package: a file, Base64 bytes, or an ELF-headed buffer of this size. */
  packageFile?: string;
  packageBase64?: string;
  packageSize?: number;
  forced?: boolean;
  innerVersion?: number;
  notes?: string;
  pubDate?: unknown;
  /** "ED" signs the BLAKE2b-512 digest (the default), "Ed" the bytes. */
  signatureForm?: 'Ed' | 'ED';
  /** The platform entry at the manifest's top level instead of under `platforms`. */
  entryOnTop?: boolean;
  tamper?: ReleaseTampering;
  serving?: PackageServing;
}

const PLATFORM = 'linux-x86_64';
const MANIFEST_PATH = `/releases/update-${PLATFORM}.json`;
const PACKAGE_PATH = '/releases/package';

const keys = generateKeyPairSync('ed25519');
const keyId = randomBytes(8);
const rawPublicKey = Buffer.from(keys.publicKey.export({ format: 'jwk' }).x!, 'base64url');

function keyIdText(id: Buffer): string {
  return Buffer.from(id).reverse().toString('hex').toUpperCase();
}

/** The run's public key as the shell's setting takes it: Base64 of the two-line key file. */
export const updatePublicKey = Buffer.from(
  `untrusted comment: minisign public key ${keyIdText(keyId)}\n` +
    `${Buffer.concat([Buffer.from('Ed'), keyId, rawPublicKey]).toString('base64')}\n`,
).toString('base64');

interface Release {
  config: ReleaseConfig;
  signed: Buffer;
  served: Buffer;
  signature: string;
  serial: number;
}

let current: Release | undefined;
let serial = 0;

function elfPackage(size: number): Buffer {
  const bytes = Buffer.alloc(size, 0x5a);
  Buffer.from([0x7f, 0x45, 0x4c, 0x46]).copy(bytes, 0, 0, Math.min(4, size));
  return bytes;
}

function packageBytes(config: ReleaseConfig): Buffer {
  if (config.packageFile !== undefined) return readFileSync(config.packageFile);
  if (config.packageBase64 !== undefined) return Buffer.from(config.packageBase64, 'base64');
  return elfPackage(config.packageSize ?? 4096);
}

/** Base64 of the signature file over `bytes`, with the config's tampering. */
export function signatureText(bytes: Buffer, config: Pick<ReleaseConfig, 'signatureForm' | 'tamper'>): string {
  const tamper = config.tamper ?? {};
  if (tamper.badBase64) return '%%not*base64%%';
  const form = config.signatureForm ?? 'ED';
  const message = form === 'ED' ? createHash('blake2b512').update(bytes).digest() : bytes;
  const signature = sign(null, message, keys.privateKey);
  const algorithm = tamper.unknownAlgorithm ? 'Xy' : form;
  const id = tamper.wrongKeyId ? Buffer.from(keyId.map((b) => b ^ 0xff)) : keyId;
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:folivox\thashed`;
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), keys.privateKey);
  const lines = [
    'untrusted comment: signature from the fake release key',
    Buffer.concat([Buffer.from(algorithm), id, signature]).toString('base64'),
    `trusted comment: ${tamper.alterTrustedComment ? `${trusted} (edited)` : trusted}`,
    global.toString('base64'),
  ];
  return Buffer.from(`${(tamper.missingLines ? lines.slice(0, 2) : lines).join('\n')}\n`).toString('base64');
}

function makeRelease(config: ReleaseConfig): Release {
  const signed = packageBytes(config);
  let served = signed;
  if (config.tamper?.flipPackageByte && signed.length > 0) {
    served = Buffer.from(signed);
    const at = Math.floor(served.length / 2);
    served[at] = served[at]! ^ 0x01;
  }
  return { config, signed, served, signature: signatureText(signed, config), serial: ++serial };
}

function json(res: ServerResponse, status: number, value: unknown) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}

function origin(ctx: RouteContext): string {
  return `https://${ctx.req.headers.host ?? '127.0.0.1'}`;
}

const setRelease: RouteHandler = (ctx) => {
  let config: ReleaseConfig;
  try {
    config = JSON.parse(ctx.body) as ReleaseConfig;
  } catch {
    return json(ctx.res, 400, { error: 'release is not JSON' });
  }
  if (typeof config?.version !== 'string') return json(ctx.res, 400, { error: 'release needs a version' });
  try {
    current = makeRelease(config);
  } catch (error) {
    return json(ctx.res, 400, { error: String(error) });
  }
  json(ctx.res, 200, { ok: true, signature: current.signature, size: current.served.length });
};

const clearRelease: RouteHandler = (ctx) => {
  current = undefined;
  json(ctx.res, 200, { ok: true });
};

const offer: RouteHandler = (ctx) => {
  if (!current) return json(ctx.res, 200, { code: 0, data: { needUpdate: 0 } });
  const { config } = current;
  json(ctx.res, 200, {
    code: 0,
    data: {
      needUpdate: 1,
      url: `${origin(ctx)}/releases/`,
      forceUpdate: config.forced ? 1 : 0,
      innerVersion: config.innerVersion ?? 18,
      content: config.notes ?? 'Fixes and improvements.',
    },
  });
};

const manifest: RouteHandler = (ctx) => {
  if (!current) return json(ctx.res, 404, { error: 'no release' });
  const { config } = current;
  const entry = { url: `${origin(ctx)}${PACKAGE_PATH}?release=${current.serial}`, signature: current.signature };
  const body: Record<string, unknown> = { version: config.version, notes: 'Manifest notes' };
  if (config.pubDate !== undefined) body.pub_date = config.pubDate;
  if (config.entryOnTop) Object.assign(body, entry);
  else body.platforms = { [PLATFORM]: entry };
  json(ctx.res, 200, body);
};

const packageRoute: RouteHandler = (ctx) => {
  const release = current;
  if (!release || ctx.url.searchParams.get('release') !== String(release.serial)) {
    return json(ctx.res, 404, { error: 'no such package' });
  }
  const serving = release.config.serving ?? {};
  const { res } = ctx;
  if (serving.redirectToHttp) {
    res.writeHead(302, { location: `http://${ctx.req.headers.host ?? '127.0.0.1'}${ctx.url.pathname}${ctx.url.search}` });
    return void res.end();
  }
  if (serving.status !== undefined && serving.status !== 200) return json(res, serving.status, { error: 'refused' });
  const bytes = release.served;
  if (serving.stallAfterBytes !== undefined) {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(bytes.length) });
    return void res.write(bytes.subarray(0, serving.stallAfterBytes));
  }
  if (serving.contentLength !== undefined) {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(serving.contentLength) });
    res.write(bytes);
    return void setTimeout(() => res.destroy(), 200);
  }
  if (!serving.chunked) {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(bytes.length) });
    return void res.end(bytes);
  }
  res.writeHead(200, { 'content-type': 'application/octet-stream' });
  const size = Math.max(1, serving.chunkSize ?? 64 * 1024);
  let at = 0;
  const pump = () => {
    while (at < bytes.length) {
      const piece = bytes.subarray(at, at + size);
      at += piece.length;
      if (!res.write(piece)) return void res.once('drain', pump);
    }
    res.end();
  };
  pump();
};

export function registerUpdates(routes: Map<string, RouteHandler>) {
  routes.set('POST /__fake/release', setRelease);
  routes.set('DELETE /__fake/release', clearRelease);
  routes.set('GET /api/configs/pc-upgrades', offer);
  routes.set(`GET ${MANIFEST_PATH}`, manifest);
  routes.set(`GET ${PACKAGE_PATH}`, packageRoute);
}
