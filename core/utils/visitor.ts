const VISITOR_KEY = 'visitorUuid';

/** An id kept in local storage under `key`, made as `prefix` + a random UUID; throws when storage fails. */
export function storedId(key: string, prefix: string): string {
  const stored = localStorage.getItem(key);
  if (stored) return stored;
  const created = `${prefix}${crypto.randomUUID()}`;
  localStorage.setItem(key, created);
  return created;
}

/** The page's visitor id, made once; empty when storage is unavailable. */
export function getVisitorId(): string {
  try {
    return storedId(VISITOR_KEY, 'web-');
  } catch {
    return '';
  }
}
