import { logger } from '@/core/logging';
import { runStartupStep, errorText } from './steps.ts';

export interface RendererHooks<Region> {
  getRegion(): Promise<Region>;
  configureRegion(region: Region): void;
  renderApp(region: Region): void;
  renderFailure(error: unknown): void;
}

export async function startRenderer<Region>(hooks: RendererHooks<Region>): Promise<void> {
  try {
    const region = await runStartupStep('region.resolve', () => hooks.getRegion());
    hooks.configureRegion(region);
    hooks.renderApp(region);
  } catch (error) {
    logger.error('app.region.initialize.failed', { error: errorText(error) });
    hooks.renderFailure(error);
  }
}
