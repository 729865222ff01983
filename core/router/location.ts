// The current path and query, as React reads them: changed by popstate and
// by our own navigation event.
export const NAVIGATION_EVENT = 'folivox:navigation';

export interface LocationSnapshot {
  path: string;
  search: string;
}

let snapshot: LocationSnapshot = { path: '/', search: '' };
let read = false;

function readLocation(): LocationSnapshot {
  const { pathname, search } = window.location;
  if (!read || snapshot.path !== pathname || snapshot.search !== search) {
    snapshot = { path: pathname, search };
    read = true;
  }
  return snapshot;
}

export function getLocationSnapshot(): LocationSnapshot {
  return typeof window === 'undefined' ? snapshot : readLocation();
}

export function subscribeLocation(onChange: () => void): () => void {
  window.addEventListener('popstate', onChange);
  window.addEventListener(NAVIGATION_EVENT, onChange);
  return () => {
    window.removeEventListener('popstate', onChange);
    window.removeEventListener(NAVIGATION_EVENT, onChange);
  };
}
