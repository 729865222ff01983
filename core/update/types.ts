// Shapes of the shell's updater as the page sees them.
export interface UpdateInfo {
  version: string;
  currentVersion?: string;
  publishedAt?: string | number | null;
  notes?: string | null;
  channel?: string;
  mandatoryBlocked?: boolean;
}

export interface UpdateError {
  code: string;
  message: string;
  retryable: boolean;
}

export interface UpdateCheckReply {
  update: UpdateInfo | null;
  packageState?: string;
  warning?: UpdateError | null;
}

export interface UpdateProgress {
  version: string;
  downloadedBytes: number;
  totalBytes: number | null;
}

export type UpdateStatus =
  | 'idle'
  | 'checking'
  | 'noUpdate'
  | 'downloading'
  | 'ready'
  | 'failed'
  | 'offline'
  | 'installing'
  | 'restarting';

export interface UpdateClient {
  check(language: string): Promise<UpdateCheckReply>;
  download(): Promise<unknown>;
  prepareForInstall(): Promise<unknown>;
  install(): Promise<unknown>;
  /** Resolves once the listener is installed, with its remover. */
  listenProgress(handler: (progress: UpdateProgress) => void): Promise<() => void>;
}
