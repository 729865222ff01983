// Support tickets: a list, conversations, an unread count that tests raise
// with POST /__fake/tickets/reply, and the media of messages, served only
// for the file ids this area issued.
import { onReset, type RouteHandler } from '../service.ts';
import { DOWNLOAD_ROUTE } from './bulk-replies.ts';
import { corsHeaders } from './reply.ts';
import { guarded, jsonBody, ok, record } from './sync/envelope.ts';

interface Message {
  messageId: string;
  type: 'TXT' | 'IMG' | 'VIDEO';
  senderType: 'USER' | 'AGENT';
  clientSendTime: number;
  content: { txt?: string; fileId?: string };
}

interface Ticket {
  ticketId: string;
  question: string;
  status: 'OPEN' | 'CLOSED';
  unreadCount: number;
  createdAt: number;
  updatedAt: number;
  lastMessageTime: number;
  messages: Message[];
  images: string[];
  videos: string[];
}

// A 1 x 1 PNG, served as octet-stream so the page must type it itself.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

export function registerTicketRoutes(routes: Map<string, RouteHandler>): void {
  const tickets: Ticket[] = [];
  const issuedFiles = new Set<string>();
  let counter = 0;
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  onReset(routes, () => {
    tickets.length = 0;
    issuedFiles.clear();
    counter = 0;
  });
  const page = (items: unknown[], url: URL) => {
    const number = Math.max(1, Number(url.searchParams.get('page')) || 1);
    const size = Math.min(100, Math.max(1, Number(url.searchParams.get('size')) || 10));
    const slice = items.slice((number - 1) * size, number * size);
    return { items: slice, totalCount: items.length, page: number, size, hasMore: number * size < items.length };
  };
  const view = ({ messages: _m, images: _i, videos: _v, ...ticket }: Ticket) => ticket;
  const open = (question: string, images: string[], videos: string[]): Ticket => {
    const now = Date.now();
    const ticket: Ticket = { ticketId: `ticket-${++counter}`, question, status: 'OPEN', unreadCount: 0, createdAt: now, updatedAt: now, lastMessageTime: now, messages: [], images, videos };
    return ticket;
  };
  const addMessages = (ticket: Ticket, body: Record<string, unknown>, sender: 'USER' | 'AGENT') => {
    const now = Date.now();
    ticket.messages.push({ messageId: `m-${++counter}`, type: 'TXT', senderType: sender, clientSendTime: now, content: { txt: String(body.question ?? '') } });
    for (const [type, ids] of [['IMG', body.images], ['VIDEO', body.videos]] as const) {
      for (const id of Array.isArray(ids) ? ids : []) {
        const fileId = `media-${++counter}`;
        issuedFiles.add(fileId);
        ticket.messages.push({ messageId: `m-${++counter}`, type, senderType: sender, clientSendTime: now + 1, content: { fileId, txt: String(id) } });
      }
    }
    ticket.lastMessageTime = ticket.updatedAt = now;
  };

  route('GET /api/users/tickets', (ctx) => ok(ctx, page([...tickets].sort((a, b) => b.createdAt - a.createdAt).map(view), ctx.url)));
  route('GET /api/users/tickets/unread-count', (ctx) => ok(ctx, { total: tickets.reduce((sum, t) => sum + t.unreadCount, 0) }));
  route('GET /api/users/tickets/:ticketId/messages', (ctx) => {
    const ticket = tickets.find((t) => t.ticketId === ctx.params.ticketId);
    if (ticket) ticket.unreadCount = 0;
    ok(ctx, page(ticket ? [...ticket.messages].reverse() : [], ctx.url));
  });
  route('POST /api/users/tickets/new', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const ticket = open(String(body.question ?? ''), [], []);
    addMessages(ticket, body, 'USER');
    tickets.push(ticket);
    ok(ctx, ticket.ticketId);
  });
  route('POST /api/users/tickets/:ticketId/append', (ctx) => {
    const ticket = tickets.find((t) => t.ticketId === ctx.params.ticketId);
    if (!ticket) return ok(ctx, false);
    addMessages(ticket, record(jsonBody(ctx), 'body'), 'USER');
    ok(ctx, true);
  });
  // The download path also answers the authenticated fetch's size tests:
  // only the ids issued here are ticket media.
  const bytes = routes.get(DOWNLOAD_ROUTE);
  routes.set(DOWNLOAD_ROUTE, (ctx) => {
    const fileId = ctx.url.searchParams.get('fileId') ?? '';
    if (!issuedFiles.has(fileId)) {
      if (bytes && !ctx.url.searchParams.has('fileId')) return bytes(ctx);
      ctx.res.writeHead(404, corsHeaders(ctx.req)).end();
      return;
    }
    ctx.res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(PIXEL.length), ...corsHeaders(ctx.req) });
    ctx.res.end(PIXEL);
  });
  routes.set('POST /__fake/tickets/reply', (ctx) => {
    const ticket = tickets[tickets.length - 1];
    if (!ticket) return ok(ctx, false);
    addMessages(ticket, { question: 'Thanks, we are looking into it.' }, 'AGENT');
    ticket.unreadCount += 1;
    ok(ctx, true);
  });
  routes.set('GET /__fake/tickets', (ctx) => ok(ctx, tickets));
}
