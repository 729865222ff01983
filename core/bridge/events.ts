// Shell events the front end listens to.
export const ShellEvents = {
  apiSessionChanged: 'folivox://api-session-changed',
  authStateChanged: 'folivox://auth-state-changed',
  diagnosticFlush: 'folivox://diagnostic-flush',
  updateDownloadProgress: 'folivox://update-download-progress',
  externalFiles: 'folivox://external-files',
  // {type: 'enter' | 'over' | 'leave' | 'drop', x, y} in CSS pixels; never a path
  webviewDrag: 'folivox://webview-drag',
} as const;
