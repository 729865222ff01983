// An axios adapter over platformFetch, so that the client's service
// requests take the same path as every other request of the page.
import axios, { AxiosError, AxiosHeaders, type AxiosAdapter, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios';
import { platformFetch } from './platform-fetch.ts';

async function readBody(response: Response, config: InternalAxiosRequestConfig): Promise<unknown> {
  switch (config.responseType) {
    case 'arraybuffer':
      return response.arrayBuffer();
    case 'blob':
      return response.blob();
    case 'stream':
      return response.body;
    default:
      return response.text();
  }
}

export const platformAdapter: AxiosAdapter = async (config) => {
  const controller = new AbortController();
  let timedOut = false;
  const timer =
    config.timeout && config.timeout > 0
      ? setTimeout(() => {
          timedOut = true;
          controller.abort();
        }, config.timeout)
      : undefined;
  const signal = config.signal as AbortSignal | undefined;
  const onAbort = () => controller.abort();
  if (signal?.aborted) throw new axios.CanceledError(undefined, undefined, config);
  signal?.addEventListener?.('abort', onAbort);

  const headers = AxiosHeaders.from(config.headers).normalize(false);
  const method = (config.method ?? 'get').toUpperCase();
  const hasBody = method !== 'GET' && method !== 'HEAD' && config.data !== undefined && config.data !== null;
  try {
    const response = await platformFetch(axios.getUri(config), {
      method,
      headers: headers.toJSON() as Record<string, string>,
      body: hasBody ? (config.data as BodyInit) : undefined,
      signal: controller.signal,
    });
    const reply: AxiosResponse = {
      data: await readBody(response, config),
      status: response.status,
      statusText: response.statusText,
      headers: AxiosHeaders.from(Object.fromEntries(response.headers.entries())),
      config,
      request: null,
    };
    const valid = config.validateStatus ? config.validateStatus(response.status) : response.ok;
    if (!valid) {
      const code = response.status >= 500 ? AxiosError.ERR_BAD_RESPONSE : AxiosError.ERR_BAD_REQUEST;
      throw new AxiosError(`Request failed with status code ${response.status}`, code, config, null, reply);
    }
    return reply;
  } catch (error) {
    if (error instanceof AxiosError) throw error;
    if (timedOut) throw new AxiosError(`timeout of ${config.timeout}ms exceeded`, AxiosError.ECONNABORTED, config);
    if (signal?.aborted) throw new axios.CanceledError(undefined, undefined, config);
    // A network failure as the browser reports it; anything else (a session
    // change, a sign-in failure) passes unchanged for the client to judge.
    if (error instanceof TypeError) {
      throw Object.assign(new AxiosError('Network Error', AxiosError.ERR_NETWORK, config), { cause: error });
    }
    throw error;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener?.('abort', onAbort);
  }
};
