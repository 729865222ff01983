// A scripted stand-in for the speech service's sockets: each address gets a
// behaviour (open delay, refusal, what to answer a request with); every
// socket and every request sent is kept for the test to read.
import type { SocketLike } from '../socket.ts';

export interface Behaviour {
  /** Milliseconds until the socket opens (default 10). */
  openMs?: number;
  /** The socket errors instead of opening. */
  refuse?: boolean;
  /** Answers a request; `n` counts the requests its host has seen (from 0). */
  onRequest?(request: Record<string, unknown>, socket: MockSocket, n: number): void;
}

export class MockServer {
  readonly sockets: MockSocket[] = [];
  readonly requests: Array<{ url: string; request: Record<string, unknown> }> = [];
  private readonly counts = new Map<string, number>();

  constructor(public behaviour: (url: string) => Behaviour) {}

  get Socket() {
    const server = this;
    return class extends MockSocket {
      constructor(url: string) {
        super(url, server);
      }
    };
  }

  /** Requests counted per host, across its sockets. */
  requestOn(url: string): number {
    const host = new URL(url).host;
    const n = this.counts.get(host) ?? 0;
    this.counts.set(host, n + 1);
    return n;
  }
}

export class MockSocket implements SocketLike {
  readyState = 0;
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onerror: SocketLike['onerror'] = null;
  onclose: SocketLike['onclose'] = null;
  readonly behaviour: Behaviour;

  constructor(
    readonly url: string,
    private readonly server: MockServer,
  ) {
    server.sockets.push(this);
    this.behaviour = server.behaviour(url);
    setTimeout(() => {
      if (this.readyState !== 0) return;
      if (this.behaviour.refuse) {
        this.readyState = 3;
        this.onerror?.({});
        this.onclose?.({ code: 1006, wasClean: false });
        return;
      }
      this.readyState = 1;
      this.onopen?.({});
    }, this.behaviour.openMs ?? 10);
  }

  send(data: string): void {
    const request = JSON.parse(data) as Record<string, unknown>;
    this.server.requests.push({ url: this.url, request });
    this.behaviour.onRequest?.(request, this, this.server.requestOn(this.url));
  }

  /** Sends a frame to the client after `ms`. */
  deliver(frame: unknown, ms = 1): void {
    setTimeout(() => {
      if (this.readyState === 1) this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
    }, ms);
  }

  /** The peer drops the connection after `ms`. */
  drop(ms = 1, code = 1006): void {
    setTimeout(() => {
      if (this.readyState !== 1) return;
      this.readyState = 3;
      this.onclose?.({ code, wasClean: false });
    }, ms);
  }

  close(): void {
    this.readyState = 3;
  }
}

/** One sentence's frame, as the service sends it (a short tone of 160 samples). */
export function sentenceFrame(textSeq: number, text: string, last = false) {
  return {
    code: 10000,
    data: {
      audio: Buffer.alloc(320, 1).toString('base64'),
      textTime: [{ txt: text, bg: 0, ed: 0.01 }],
      textLastPkg: 1,
      lastPkg: last ? 1 : 0,
      textSeq,
      text,
    },
  };
}

/**
 * Answers each sentence of `sentences` in turn, `gapMs` apart, from the
 * request's start; the last one ends the request unless `partial`.
 */
export function speak(socket: MockSocket, sentences: string[], gapMs = 5, firstMs = gapMs, partial = false): void {
  sentences.forEach((text, i) => socket.deliver(sentenceFrame(i, text, !partial && i === sentences.length - 1), firstMs + i * gapMs));
}
