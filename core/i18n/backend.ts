// The tables other than English come over HTTP; the HTTP client loads with
// the first of them, so a page in English never fetches it.
import type { BackendModule, ReadCallback, Services } from 'i18next';
import type { HttpBackendOptions } from 'i18next-http-backend';

type LoadPath = (languages: string[], namespaces: string[]) => string;

export function lazyHttpBackend(): BackendModule<HttpBackendOptions> {
  let setup: [Services, HttpBackendOptions] | undefined;
  let client: Promise<BackendModule> | undefined;
  const open = () =>
    (client ??= import('i18next-http-backend').then(
      ({ default: HttpBackend }) => new HttpBackend(...setup!) as unknown as BackendModule,
      (error: unknown) => {
        client = undefined;
        throw error;
      },
    ));
  return {
    type: 'backend',
    init(services, options) {
      setup = [services, options];
    },
    read(language: string, namespace: string, callback: ReadCallback) {
      const path = setup?.[1].loadPath;
      // nothing to fetch: answered as the HTTP client would, without loading it
      if (typeof path === 'function' && !(path as LoadPath)([language], [namespace])) return callback(null, {});
      open().then(
        (backend) => backend.read(language, namespace, callback),
        (error: unknown) => callback(error instanceof Error ? error : new Error(String(error)), true),
      );
    },
  };
}
