const VISITOR_KEY = 'visitorUuid';

/** The page's visitor id, made once; empty when storage is unavailable. */
export function getVisitorId(): string {
  try {
    const stored = localStorage.getItem(VISITOR_KEY);
    if (stored) return stored;
    const created = `web-${crypto.randomUUID()}`;
    localStorage.setItem(VISITOR_KEY, created);
    return created;
  } catch {
    return '';
  }
}
