// The fake's answers by "METHOD /path", and its WebSocket endpoints by path.
// Each peer's routes are registered here as the program comes to call them.
import type { RouteHandler, SocketHandler } from './service.ts';
import { regionConfig } from './routes/region.ts';
import { registerAssistantRoutes } from './areas/assistant/index.ts';
import { registerCloneRoutes } from './areas/clones/index.ts';
import { registerConversionRoutes } from './areas/conversion.ts';
import { registerCorrectionRoutes } from './areas/corrections/index.ts';
import { registerFrontendCoreRoutes } from './areas/frontend-core.ts';
import { registerFontRoutes } from './areas/fonts.ts';
import { registerReadingStatsRoutes } from './areas/reading-stats.ts';
import { registerShelfRoutes } from './areas/shelf.ts';
import { registerStoreRoutes } from './areas/stores/index.ts';
import { registerMultiRoleRoutes } from './areas/multi-role/index.ts';
import { registerPodcastRoutes } from './areas/podcasts/index.ts';
import { registerSyncRoutes } from './areas/sync/index.ts';
import { registerSpeech } from './areas/speech/index.ts';
import { registerTranslationRoutes } from './areas/translation/index.ts';
import { registerAccountRoutes } from './areas/account.ts';
import { registerShareRoutes } from './areas/share.ts';
import { registerObjectImageRoutes } from './areas/object-images.ts';
import { registerCoverCandidateRoutes } from './areas/cover-candidates.ts';
import { registerTicketRoutes } from './areas/tickets.ts';
import { registerWebImportRoutes } from './areas/web-import.ts';
import { registerVoiceRoutes } from './areas/voices/index.ts';
import { registerPdfParseRoutes } from './areas/pdf-parses/index.ts';
import { registerSignIn } from './routes/sign-in.ts';
import { registerUpdates } from './routes/updates.ts';

export const routes = new Map<string, RouteHandler>();
export const sockets = new Map<string, SocketHandler>();
registerFrontendCoreRoutes(routes);
const sync = registerSyncRoutes(routes);
registerAccountRoutes(routes);
registerShareRoutes(routes);
registerTicketRoutes(routes);
registerWebImportRoutes(routes, sync);
registerFontRoutes(routes);
registerReadingStatsRoutes(routes);
registerSpeech(routes, sockets);
registerAssistantRoutes(routes);
registerConversionRoutes(routes);
registerTranslationRoutes(routes, (bookId) => !!sync.state.books.get(bookId)?.book.sourceFileId);
registerShelfRoutes(routes);
registerObjectImageRoutes(routes);
registerCoverCandidateRoutes(routes);
registerVoiceRoutes(routes);
registerStoreRoutes(routes, sync);
registerCloneRoutes(routes);
registerCorrectionRoutes(routes);
registerMultiRoleRoutes(routes);
registerPodcastRoutes(routes, sync.store);
registerPdfParseRoutes(routes);

routes.set('GET /server/config/region', regionConfig);
registerSignIn(routes);
registerUpdates(routes);

// An echo endpoint: lets the harness prove that WSS with the test CA works.
sockets.set('/__fake/echo', (socket) => {
  socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
});
