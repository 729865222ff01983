// The axios instance behind `apiClient` and its envelope rules: business
// errors reach the user once, unless the caller asked for silence.
import axios, { type AxiosError, type AxiosInstance, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios';
import { appEventBus, AppEvents, type GlobalMessage } from '@/core/events/index.ts';
import { netInfo, normalizeError, reportBusinessException } from '@/core/telemetry/index.ts';
import { platformAdapter } from './adapter.ts';
import { APP_NAME_HEADER, markReported, OfflineError, type ApiEnvelope } from './client.ts';

// The sign-in machinery and the session guard handle these themselves.
const PASSED_THROUGH = new Set(['CanceledError', 'RefreshTokenError', 'LoginSessionExpiredError']);
const RENEWED_CODES = new Set(['200000', '200001', '200007']);

function wantsMessage(config: InternalAxiosRequestConfig | undefined): boolean {
  return !config?.skipGlobalBusinessError && !config?.silent;
}

function describe(config: InternalAxiosRequestConfig | undefined) {
  const url = String(config?.url ?? '').split(/[?#]/, 1)[0];
  return { method: (config?.method ?? 'get').toUpperCase(), url };
}

function showError(target: object, content: unknown): void {
  markReported(target);
  void appEventBus.dispatch<GlobalMessage>(AppEvents.globalMessage, { msgType: 'error', content });
}

function onReply(response: AxiosResponse): unknown {
  const data = response.data as ApiEnvelope | unknown;
  if (data === undefined || data === null || data === '') {
    return Promise.reject({ status: response.status, error: new Error('ERROR REQUEST') });
  }
  const code = typeof data === 'object' ? (data as Partial<ApiEnvelope>).code : undefined;
  if (code === undefined || code === null) return data;
  const envelope = data as ApiEnvelope;
  if (String(code) === '0') return envelope;
  if (RENEWED_CODES.has(String(code))) return Promise.reject(envelope);
  const message = envelope.message ?? envelope.msg;
  console.error('[API request failed]', { ...describe(response.config), code, message: message ?? 'Request failed' });
  if (wantsMessage(response.config)) showError(envelope, envelope.message ?? envelope.msg);
  return Promise.reject(envelope);
}

// The shell answers this when no service is set up for guests: nothing the
// reader asked for failed, so nothing is shown or reported, and a feature
// that needs the service says so in its own words.
const SERVICE_NOT_SET_UP = 'GUEST_AUTH_UNAVAILABLE';
let notSetUpLogged = false;

function onFailure(error: unknown): Promise<never> {
  const failure = error as Partial<AxiosError> & { code?: unknown; name?: string };
  if (failure?.code === 'API_SESSION_CHANGED' || PASSED_THROUGH.has(String(failure?.name))) {
    return Promise.reject(error);
  }
  if (failure?.code === SERVICE_NOT_SET_UP) {
    if (!notSetUpLogged) console.info('[API] no service is set up; requests fail until one is', { message: failure.message });
    notSetUpLogged = true;
    return Promise.reject(error);
  }
  const config = failure?.config;
  const { method, url } = describe(config);
  const status = failure?.response?.status;
  const normalised = normalizeError(error);
  console.error('[API request failed]', { method, url, status, code: failure?.code, message: failure?.message });
  void reportBusinessException('REQ_FAILED', {
    url,
    method,
    errorCode: status ?? normalised.errorCode,
    errorMsg: normalised.errorMsg,
    netInfo: netInfo(),
  });
  if (wantsMessage(config) && typeof error === 'object' && error !== null) showError(error, failure.message);
  return Promise.reject(error);
}

export function createApiClient(): AxiosInstance {
  const client = axios.create({
    baseURL: '',
    timeout: 60_000,
    headers: { 'Content-Type': 'application/json;charset=UTF-8' },
    adapter: platformAdapter,
  });
  client.interceptors.request.use((config) => {
    if (typeof navigator !== 'undefined' && navigator.onLine === false) throw new OfflineError();
    config.headers.set('x-app-name', APP_NAME_HEADER);
    return config;
  });
  client.interceptors.response.use(onReply as (r: AxiosResponse) => AxiosResponse, onFailure);
  return client;
}
