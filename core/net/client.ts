// The one pre-configured client of the service's HTTP API. axios is loaded
// with the first request, so the start of the page does not carry it.
import type { AxiosInstance } from 'axios';

declare module 'axios' {
  interface AxiosRequestConfig {
    /** No user message for a failure. */
    skipGlobalBusinessError?: boolean;
    silent?: boolean;
  }
}

export const apiBase = '/api';
export const APP_NAME_HEADER = 'dorezoriz';

export interface ApiEnvelope<T = unknown> {
  code: number | string;
  data?: T;
  msg?: string;
  message?: string;
}

export class OfflineError extends Error {
  constructor() {
    super('Network Error: You are offline');
    this.name = 'OfflineError';
  }
}

const reported = new WeakSet<object>();

/** Marks an error whose message the user has been shown. */
export function markReported(error: object): void {
  reported.add(error);
}

export function isReportedError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && reported.has(error);
}

type Method = 'get' | 'post' | 'put' | 'patch' | 'delete';
let loading: Promise<AxiosInstance> | null = null;

function load(): Promise<AxiosInstance> {
  loading ??= import('./axios-client.ts').then(
    (module) => module.createApiClient(),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** Resolves once the client is loaded; requests made before wait for it anyway.
 *  The app calls it right after start-up, so the first request rarely waits. */
export function apiClientReady(): Promise<void> {
  return load().then(() => undefined);
}

function deferred<M extends Method>(method: M): AxiosInstance[M] {
  return ((...args: unknown[]) => load().then((client) => (client[method] as (...a: unknown[]) => unknown)(...args))) as AxiosInstance[M];
}

export const apiClient: Pick<AxiosInstance, Method> = {
  get: deferred('get'),
  post: deferred('post'),
  put: deferred('put'),
  patch: deferred('patch'),
  delete: deferred('delete'),
};
