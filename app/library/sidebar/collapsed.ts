// Whether the library sidebar is collapsed, kept across restarts.
const KEY = 'librarySidebarCollapsed';

export function readSidebarCollapsed(): boolean {
  try {
    return window.localStorage.getItem(KEY) === 'true';
  } catch {
    return false;
  }
}

export function saveSidebarCollapsed(collapsed: boolean): void {
  try {
    window.localStorage.setItem(KEY, collapsed ? 'true' : 'false');
  } catch {
    // storage refused: the choice lasts for this page only
  }
}
