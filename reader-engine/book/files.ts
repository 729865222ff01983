// The name a book file carries, without its directory and type.

export function baseNameOfPath(path: string): string {
  const segment = path.replace(/\\/g, '/').split('/').pop() ?? '';
  const dot = segment.lastIndexOf('.');
  return dot < 0 ? '' : segment.slice(0, dot);
}
