import { logger } from '@/core/logging';

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function runStartupStep<T>(stage: string, work: () => T | Promise<T>): Promise<T> {
  const operationId = crypto.randomUUID();
  const started = performance.now();
  const elapsed = () => Math.round(performance.now() - started);
  logger.info('app.startup.frontend_step_started', { stage, operationId });
  try {
    const result = await work();
    logger.info('app.startup.frontend_step_completed', { stage, operationId, elapsedMs: elapsed() });
    return result;
  } catch (error) {
    logger.error('app.startup.frontend_step_failed', { stage, operationId, elapsedMs: elapsed(), error: errorText(error) });
    throw error;
  }
}

export { errorText };
