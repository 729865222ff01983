// One shape for the many ways a failure arrives (envelopes, axios errors,
// native errors, plain errors).
export interface NormalizedError {
  errorCode: number | string;
  errorMsg: string;
}

type Bag = Record<string, unknown> | undefined;

function present(...values: unknown[]): unknown {
  return values.find((v) => v !== undefined && v !== null && v !== '');
}

export function normalizeError(error: unknown): NormalizedError {
  const e = (typeof error === 'object' && error !== null ? error : {}) as Record<string, unknown>;
  const response = e.response as Bag;
  const data = response?.data as Bag;
  const code = present(e.errorCode, e.code, e.status, data?.errorCode, data?.code, response?.status) ?? 'UNKNOWN';
  const message =
    present(e.errorMsg, e.message, e.msg, e.reason, data?.errorMsg, data?.message, data?.msg) ??
    (typeof error === 'string' && error ? error : 'Unknown error');
  return { errorCode: typeof code === 'number' ? code : String(code), errorMsg: String(message) };
}
