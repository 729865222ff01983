// The reading assistant: streamed answers picked by the question's text, the
// Deep Analysis status and build, guide questions and votes.
import type { RouteHandler } from '../../service.ts';
import { replyJson } from '../reply.ts';
import { writeScriptedStream } from '../scripted-stream.ts';
import { chatScript } from './scripts.ts';

function parse(body: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(body);
    return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const chats: RouteHandler = ({ req, res, body }) => {
  const request = parse(body);
  const script = chatScript(String(request.question ?? ''), String(request.sessionId ?? ''), String(request.sequenceId ?? ''));
  return writeScriptedStream(req, res, script.steps, script.ending);
};

const GUIDE = ['What is the book about?', 'Who is the narrator?', 'Where does the story take place?', 'How does it end?'];

// The title picks how many questions there are: "Two Questions" gives two, "No Questions" none.
const guideQuestion: RouteHandler = ({ req, res, body }) => {
  const title = String(parse(body).title ?? '');
  const data = title.includes('No Questions') ? [] : title.includes('Two Questions') ? GUIDE.slice(0, 2) : GUIDE;
  replyJson(req, res, 200, { code: 0, data });
};

export function registerAssistantRoutes(routes: Map<string, RouteHandler>): void {
  routes.set('POST /api/reading/chats', chats);
  routes.set('POST /api/reading/chats/guideQuestion', guideQuestion);
  routes.set('POST /api/reading/chats/vote', ({ req, res }) => replyJson(req, res, 200, { code: 0 }));
  // Status changes are scripted per test with `times` rules; by default nothing is built.
  routes.set('GET /api/bookshelves/books/rag/status', ({ req, res }) => replyJson(req, res, 200, { code: 0, data: { status: 0 } }));
  routes.set('POST /api/bookshelves/books/rag/build', ({ req, res }) => replyJson(req, res, 200, { code: 0 }));
}
