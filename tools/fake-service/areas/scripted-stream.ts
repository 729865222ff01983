// Scripted server-sent events: each step written after its delay, then the
// stream ended, cut (the connection destroyed mid-body) or held open until
// the client goes.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { corsHeaders } from './reply.ts';

export interface StreamStep {
  event?: string;
  data?: string;
  /** Written as it stands (for fields split over writes). */
  raw?: string;
  delayMs?: number;
}

export type StreamEnding = 'end' | 'cut' | 'hold';

export function frame(step: StreamStep): string {
  if (step.raw !== undefined) return step.raw;
  const lines: string[] = [];
  if (step.event) lines.push(`event: ${step.event}`);
  if (step.data !== undefined) for (const line of step.data.split('\n')) lines.push(`data: ${line}`);
  return `${lines.join('\n')}\n\n`;
}

export function writeScriptedStream(req: IncomingMessage, res: ServerResponse, steps: readonly StreamStep[], ending: StreamEnding = 'end'): Promise<void> {
  return new Promise<void>((resolve) => {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store', ...corsHeaders(req) });
    res.flushHeaders();
    let closed = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    res.on('close', () => {
      closed = true;
      clearTimeout(timer);
      resolve();
    });
    const next = (index: number) => {
      if (closed) return;
      if (index >= steps.length) {
        if (ending === 'end') res.end();
        else if (ending === 'cut') res.socket?.destroy();
        return;
      }
      const step = steps[index]!;
      timer = setTimeout(() => {
        if (closed) return;
        res.write(frame(step));
        next(index + 1);
      }, step.delayMs ?? 0);
    };
    next(0);
  });
}
