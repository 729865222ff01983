// The service of the current profile, made by one loader at a time, and the
// guest's service.
import { databaseName, getCurrentDatabase, GUEST_DATABASE } from '@/core/db/index.ts';
import { isIdentityChangedError } from './errors.ts';
import { AppFileSystem } from './file-system.ts';
import { loadTransfers } from './loaders.ts';
import { WebAppService } from './web-app-service.ts';

export interface LoadableService {
  readonly dbId: string;
  loadSettings(): Promise<unknown>;
}

export interface ProviderOptions<S extends LoadableService> {
  currentDatabase?: () => string;
  /** A service of the current profile (its identity is checked on use). */
  create: () => S;
  /** The guest's service, bound to the guest database whoever signs in. */
  createGuest: () => S;
}

export function createAppServiceProvider<S extends LoadableService>(options: ProviderOptions<S>) {
  const current = () => databaseName(options.currentDatabase?.() ?? getCurrentDatabase());
  let cached: S | null = null;
  let loading: Promise<S> | null = null;
  let guest: S | null = null;

  // A profile switch during the settings load makes the new service refuse
  // its first access; a fresh one is made for the profile now current.
  async function load(): Promise<S> {
    for (;;) {
      const service = options.create();
      try {
        await service.loadSettings();
      } catch (error) {
        if (isIdentityChangedError(error)) continue;
        throw error;
      }
      if (service.dbId === current()) return service;
    }
  }

  async function getAppService(): Promise<S> {
    for (;;) {
      if (cached && cached.dbId === current()) return cached;
      loading ??= load().finally(() => (loading = null));
      const service = await loading;
      if (service.dbId !== current()) continue;
      cached = service;
      return service;
    }
  }

  function getGuestAppService(): S {
    guest ??= options.createGuest();
    return guest;
  }

  return { getAppService, getGuestAppService };
}

let transferFiles: Promise<void> | null = null;

/** Lets the transfer runner read and fetch the files of any profile database; loads the transfers. */
export function installAppServiceTransferFiles(): Promise<void> {
  transferFiles ??= loadTransfers().then(
    ({ configureTransferFiles }) =>
      configureTransferFiles((name) => new WebAppService(new AppFileSystem(databaseName(name))).transferFiles()),
    (error: unknown) => {
      transferFiles = null;
      throw error;
    },
  );
  return transferFiles;
}

const provider = createAppServiceProvider<WebAppService>({
  create: () => new WebAppService(new AppFileSystem()),
  createGuest: () => new WebAppService(new AppFileSystem(GUEST_DATABASE)),
});

export function getAppService(): Promise<WebAppService> {
  return provider.getAppService();
}

export function getGuestAppService(): WebAppService {
  return provider.getGuestAppService();
}

/** What the environment hands to pages and stores. */
export const appServiceProvider = { getAppService, getGuestAppService };
