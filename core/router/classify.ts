// Page names as the route table knows them; anything else shows the home
// page, which goes on to the library.
const PAGES = new Set([
  '/',
  '/contactus',
  '/font',
  '/import',
  '/library',
  '/library/libraryDetail',
  '/library/libraryFindBooks',
  '/library/notes',
  '/library/profiles',
  '/library/voices',
  '/reader',
]);

export interface RouteClass {
  path: string;
  page: string;
  usesLibraryLayout: boolean;
}

export function normalizePath(path: string): string {
  return path.length > 1 ? path.replace(/\/+$/, '') || '/' : path || '/';
}

export function classifyRoute(rawPath: string): RouteClass {
  const path = normalizePath(rawPath);
  let page = '/';
  if (path === '/auth' || path.startsWith('/auth/')) page = '/auth';
  else if (PAGES.has(path)) page = path;
  else if (/^\/s\/[^/]+$/.test(path)) page = 'share';
  return { path, page, usesLibraryLayout: path.startsWith('/library') };
}

export function pageName(path: string): string {
  return classifyRoute(path).page;
}

export function isLibraryPath(path: string): boolean {
  const normal = normalizePath(path);
  return normal === '/library' || normal.startsWith('/library/');
}
