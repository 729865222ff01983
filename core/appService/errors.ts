// Failures the callers of the local book service tell apart.

export class AppServiceIdentityChangedError extends Error {
  constructor(readonly dbId: string) {
    super(`DB id ${dbId} is invalid`);
    this.name = 'AppServiceIdentityChangedError';
  }
}

export function isIdentityChangedError(error: unknown): error is AppServiceIdentityChangedError {
  return error instanceof AppServiceIdentityChangedError || (error as { name?: unknown } | null)?.name === 'AppServiceIdentityChangedError';
}

export const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
