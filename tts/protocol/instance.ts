// The page's one speech manager, built on the page's own facilities.
import { buildSettings } from '@/core/env/index.ts';
import { appEventBus } from '@/core/events/index.ts';
import { logger } from '@/core/logging/index.ts';
import { onServiceRegion } from '@/core/startup/index.ts';
import { collectNetworkInfo, reportBusinessException } from '@/core/telemetry/index.ts';
import { WebSocketTTSManager, type ManagerDependencies } from './manager.ts';
import { PcmAudioAccumulator } from '../audio/wav.ts';
import { createSpeechService, isTTSForceDefault } from './speechService.ts';
import type { SocketClass } from './socket.ts';

let manager: WebSocketTTSManager | undefined;
const probingListeners = new Set<(probing: boolean) => void>();

/** Follows the manager's endpoint probing (the read-aloud store's busy flag). */
export function onTTSEndpointProbing(listener: (probing: boolean) => void): () => void {
  probingListeners.add(listener);
  return () => probingListeners.delete(listener);
}

export function pageManagerDependencies(overrides: Partial<ManagerDependencies> = {}): ManagerDependencies {
  const log: NonNullable<ManagerDependencies['log']> = (level, event, metadata) => logger[level](event, metadata);
  return {
    speech: createSpeechService(buildSettings().tts, (event, metadata) => logger.info(event, metadata)),
    Socket: globalThis.WebSocket as unknown as SocketClass,
    log,
    report: (type, details) => void reportBusinessException(type, details),
    dispatch: (name, detail) => void appEventBus.dispatch(name, detail),
    networkContext: async () => ({ ...(await collectNetworkInfo()) }),
    createAudioBuffer: () => new PcmAudioAccumulator(),
    onEndpointProbing: (probing) => probingListeners.forEach((listener) => listener(probing)),
    forced: () => isTTSForceDefault(),
    ...overrides,
  };
}

export function getTTSManager(): WebSocketTTSManager {
  if (!manager) {
    const created = new WebSocketTTSManager(pageManagerDependencies());
    manager = created;
    onServiceRegion((region) => {
      // A region speech does not know leaves the defaults; it must not break the page.
      try {
        created.configureServiceRegion(region);
      } catch (error) {
        logger.warn('tts.region.unsupported', { error: error instanceof Error ? error.message : String(error) });
      }
    });
  }
  return manager;
}
