// The fake's answers by "METHOD /path", and its WebSocket endpoints by path.
// Each peer's routes are registered here as the program comes to call them.
import type { RouteHandler, SocketHandler } from './service.ts';
import { regionConfig } from './routes/region.ts';
import { registerFrontendCoreRoutes } from './areas/frontend-core.ts';
import { registerFontRoutes } from './areas/fonts.ts';
import { registerReadingStatsRoutes } from './areas/reading-stats.ts';
import { registerShelfRoutes } from './areas/shelf.ts';
import { registerSyncRoutes } from './areas/sync/index.ts';
import { registerSignIn } from './routes/sign-in.ts';
import { registerUpdates } from './routes/updates.ts';

export const routes = new Map<string, RouteHandler>();
export const sockets = new Map<string, SocketHandler>();
registerFrontendCoreRoutes(routes);
registerSyncRoutes(routes);
registerFontRoutes(routes);
registerReadingStatsRoutes(routes);
registerShelfRoutes(routes);

routes.set('GET /server/config/region', regionConfig);
registerSignIn(routes);
registerUpdates(routes);

// An echo endpoint: lets the harness prove that WSS with the test CA works.
sockets.set('/__fake/echo', (socket) => {
  socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
});
