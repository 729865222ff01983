// Redaction of what the front end logs: nothing a reader typed, opened or
// signed in with may reach the diagnostic log.

const sensitiveKey =
  /authorization|cookie|token|password|secret|(^|_)code$|content|body|note|text|path|file(name)?|source|ssml|email|username/i;

const MAX_TEXT = 8_192;
const MAX_DEPTH = 6;
const MAX_ITEMS = 50;

const localPath =
  /(?:(?<![A-Za-z0-9])[A-Za-z]:[\\/]|(?<![^\s"'`(=,[{])\\\\|\/(?:Users|home|private|var|tmp|mnt|media|Volumes|opt|etc)\/)[^\s"'`]*/g;
// Names and addresses start at a boundary, which keeps long runs linear.
const fileName = /(?<![^\s"'`\\/])[^\s"'`\\/]+\.(?:epub|pdf|txt|mobi|azw3|fb2|docx)\b/gi;
const queryToken = /([?&](?:access[-_]?token|refresh[-_]?token|token|authorization|code|state)=)[^&#\s"']*/gi;
const bearer = /Bearer\s+[A-Za-z0-9._~+/=-]+/g;
const keyValue = /(^|[\s,{])("?)(password|secret|token|cookie|authorization)("?\s*[:=]\s*"?)[^\s,}&"]+/gi;
const email = /(?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;

export function isSensitiveKey(key: string): boolean {
  return sensitiveKey.test(key);
}

export function redactText(text: string): string {
  let out = text.length > MAX_TEXT ? text.slice(0, MAX_TEXT) : text;
  // A lone surrogate would make the shell refuse the whole message.
  const wellFormed = (out as { toWellFormed?: () => string }).toWellFormed;
  if (wellFormed) out = wellFormed.call(out);
  // Each pattern needs one of these characters; most log texts have none,
  // and logging must stay cheap.
  const slash = out.includes('/') || out.includes('\\');
  const dot = out.includes('.');
  const equals = out.includes('=');
  const colon = out.includes(':');
  if (slash || colon) out = out.replace(localPath, '[LOCAL_PATH]');
  if (dot) out = out.replace(fileName, '[FILE]');
  if (equals) out = out.replace(queryToken, '$1[REDACTED]');
  if (out.includes('Bearer')) out = out.replace(bearer, 'Bearer [REDACTED]');
  if (equals || colon) out = out.replace(keyValue, '$1$2$3$4[REDACTED]');
  if (out.includes('@')) out = out.replace(email, '[EMAIL]');
  return out;
}

function sanitizeObject(value: object, seen: Set<object>, depth: number): unknown {
  if (value instanceof Error) {
    return {
      name: redactText(String(value.name)),
      message: redactText(String(value.message)),
      stack: redactText(String(value.stack ?? '')),
    };
  }
  if (Array.isArray(value)) {
    return value.slice(0, MAX_ITEMS).map((item) => sanitize(item, undefined, seen, depth + 1));
  }
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).slice(0, MAX_ITEMS)) {
    const descriptor = Object.getOwnPropertyDescriptor(value, key);
    const safeKey = redactText(key);
    out[safeKey] =
      descriptor && 'value' in descriptor ? sanitize(descriptor.value, key, seen, depth + 1) : '[Accessor]';
  }
  return out;
}

/** A JSON-safe, redacted copy of a value for the log. */
export function sanitize(value: unknown, key?: string, seen: Set<object> = new Set(), depth = 0): unknown {
  try {
    if (key !== undefined && sensitiveKey.test(key)) return '[REDACTED]';
    if (depth > MAX_DEPTH) return '[MAX_DEPTH]';
    switch (typeof value) {
      case 'string':
        return redactText(value);
      case 'bigint':
        return value.toString();
      case 'function':
      case 'symbol':
      case 'undefined':
        return '[Unsupported]';
      case 'object':
        if (value === null) return null;
        if (seen.has(value)) return '[Circular]';
        seen.add(value);
        try {
          return sanitizeObject(value, seen, depth);
        } finally {
          seen.delete(value);
        }
      default:
        return value;
    }
  } catch {
    return '[Unserializable]';
  }
}
