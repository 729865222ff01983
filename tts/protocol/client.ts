// One WebSocket to the speech service: connect with a time-out, a buffer of
// received frames and a queue of waiters, both in arrival order.
import { closeQuietly, frameText, managerError, SOCKET_OPEN, type SocketClass, type SocketLike } from './socket.ts';

export const CONNECT_TIMEOUT_MS = 5_000;

/** A received frame, tagged with the connection generation that received it. */
export interface ReceivedFrame {
  frame: Record<string, unknown>;
  generation: number;
  /** `textSeq` already carries its request's base (frames replayed after a switch). */
  raised?: boolean;
}

type Entry = { kind: 'frame'; value: ReceivedFrame } | { kind: 'error'; error: Error };

interface Waiter {
  resolve(frame: ReceivedFrame): void;
  reject(error: Error): void;
  timer?: ReturnType<typeof setTimeout>;
}

export interface ClientHooks {
  /** Every parsed frame, before it is buffered. */
  onFrame?(frame: Record<string, unknown>): void;
  /** The socket was lost (not closed on purpose). */
  onConnectionLost?(info: { code?: number; reason?: string; wasClean?: boolean; deliberate: boolean }): void;
  log?(event: string, metadata: Record<string, unknown>): void;
}

export class ConnectionCancelledError extends Error {
  override name = 'AbortError';
  constructor() {
    super('Connection cancelled');
  }
}

export class TTSWebSocketClient {
  private socket: SocketLike | null = null;
  private connected = false;
  private connecting: Promise<void> | null = null;
  private connectionEpoch = 0;
  private cancelConnect: (() => void) | null = null;
  private waiters: Waiter[] = [];
  private buffer: Entry[] = [];
  private received = 0;
  private lastSendAt = 0;
  private lastReceiveAt = 0;
  /** Raised by the owner on every new connection; tags received frames. */
  generation = 0;

  constructor(
    private readonly Socket: SocketClass,
    private readonly hooks: ClientHooks = {},
  ) {}

  isOpen(): boolean {
    return this.connected && this.socket?.readyState === SOCKET_OPEN;
  }

  get receivedCount(): number {
    return this.received;
  }

  get epoch(): number {
    return this.connectionEpoch;
  }

  /** Opens a socket to the address `address()` builds; joins a connect in progress. */
  connect(address: () => Promise<string>, timeoutMs = CONNECT_TIMEOUT_MS): Promise<void> {
    if (this.isOpen()) return Promise.resolve();
    this.connecting ??= this.open(address, timeoutMs).finally(() => {
      this.connecting = null;
    });
    return this.connecting;
  }

  private async open(address: () => Promise<string>, timeoutMs: number): Promise<void> {
    const epoch = this.connectionEpoch;
    const url = await address();
    if (epoch !== this.connectionEpoch) throw new ConnectionCancelledError();
    const socket = new this.Socket(url);
    this.socket = socket;
    await new Promise<void>((resolve, reject) => {
      const settle = (error?: Error) => {
        clearTimeout(timer);
        this.cancelConnect = null;
        if (error) {
          closeQuietly(socket);
          if (this.socket === socket) this.dropConnection(error.message.includes('cancelled') ? 'Connection closed' : 'Connection disconnected');
          reject(error);
        } else resolve();
      };
      const timer = setTimeout(() => settle(managerError('WebSocket connection timeout')), timeoutMs);
      this.cancelConnect = () => settle(new ConnectionCancelledError());
      socket.onopen = () => {
        this.connected = true;
        this.attach(socket);
        settle();
      };
      socket.onerror = () => settle(managerError('WebSocket connection failed'));
      socket.onclose = (event) => settle(managerError(`WebSocket closed while connecting (code ${event?.code ?? 'unknown'})`));
    });
  }

  /** Takes over a socket that is already open (a switch's winner); its kept frames come first. */
  adopt(socket: SocketLike, replay: ReceivedFrame[]): void {
    const old = this.socket;
    this.connectionEpoch += 1;
    this.cancelConnect?.();
    this.socket = socket;
    this.connected = true;
    this.buffer = [];
    this.received = 0;
    this.attach(socket);
    if (old && old !== socket) closeQuietly(old);
    for (const frame of replay) this.push({ kind: 'frame', value: frame });
  }

  private attach(socket: SocketLike): void {
    socket.onmessage = (event) => {
      if (this.socket !== socket) return;
      this.receive(frameText(event.data));
    };
    socket.onerror = () => {
      if (this.socket === socket) this.lose(socket, {});
    };
    socket.onclose = (event) => {
      if (this.socket === socket) this.lose(socket, event ?? {});
    };
  }

  private receive(text: string): void {
    this.lastReceiveAt = Date.now();
    let frame: unknown;
    try {
      frame = JSON.parse(text);
    } catch {
      frame = undefined;
    }
    if (typeof frame !== 'object' || frame === null) {
      this.hooks.log?.('tts.ws.frame_unreadable', { length: text.length });
      const error = managerError(`Unreadable frame: ${text.slice(0, 80)}`);
      const waiting = this.waiters.splice(0);
      if (waiting.length === 0) this.buffer.push({ kind: 'error', error });
      for (const waiter of waiting) this.settleWaiter(waiter, error);
      return;
    }
    this.received += 1;
    this.hooks.onFrame?.(frame as Record<string, unknown>);
    this.push({ kind: 'frame', value: { frame: frame as Record<string, unknown>, generation: this.generation } });
  }

  private push(entry: Entry): void {
    const waiter = this.waiters.shift();
    if (!waiter) {
      this.buffer.push(entry);
      return;
    }
    if (entry.kind === 'frame') {
      clearTimeout(waiter.timer);
      waiter.resolve(entry.value);
    } else this.settleWaiter(waiter, entry.error);
  }

  private settleWaiter(waiter: Waiter, error: Error): void {
    clearTimeout(waiter.timer);
    waiter.reject(error);
  }

  private lose(socket: SocketLike, info: { code?: number; reason?: string; wasClean?: boolean }): void {
    closeQuietly(socket);
    const clean = info.wasClean === true && info.code === 1000;
    this.hooks.log?.(clean ? 'tts.ws.closed' : 'tts.ws.closed_abnormally', { code: info.code, wasClean: info.wasClean });
    this.dropConnection('Connection disconnected');
    this.hooks.onConnectionLost?.({ ...info, deliberate: false });
  }

  private dropConnection(reason: string): void {
    this.socket = null;
    this.connected = false;
    this.buffer = [];
    this.failWaiters(reason);
  }

  /** Fails every waiter with the prefix and `reason`. */
  failWaiters(reason: string): void {
    const error = managerError(reason);
    for (const waiter of this.waiters.splice(0)) this.settleWaiter(waiter, error);
  }

  /** The next frame: a buffered one, or the next to arrive (connected by the caller). */
  waitForNextMessage(timeoutMs?: number): Promise<ReceivedFrame> {
    const entry = this.buffer.shift();
    if (entry) return entry.kind === 'frame' ? Promise.resolve(entry.value) : Promise.reject(entry.error);
    if (!this.isOpen()) return Promise.reject(managerError('Connection disconnected'));
    return new Promise((resolve, reject) => {
      const waiter: Waiter = { resolve, reject };
      if (timeoutMs !== undefined) {
        waiter.timer = setTimeout(() => {
          this.waiters = this.waiters.filter((w) => w !== waiter);
          reject(managerError('WebSocket response timeout'));
        }, timeoutMs);
      }
      this.waiters.push(waiter);
    });
  }

  send(text: string): void {
    if (!this.isOpen()) throw managerError('WebSocket not connected when sending message');
    this.socket!.send(text);
    this.lastSendAt = Date.now();
  }

  timings(): { lastSendAt: number; lastReceiveAt: number } {
    return { lastSendAt: this.lastSendAt, lastReceiveAt: this.lastReceiveAt };
  }

  /** Closes on purpose: no report, waiters fail with "Connection closed", a connect in progress is void. */
  disconnect(): void {
    this.connectionEpoch += 1;
    this.cancelConnect?.();
    const socket = this.socket;
    this.socket = null;
    this.connected = false;
    this.buffer = [];
    if (socket) closeQuietly(socket);
    this.failWaiters('Connection closed');
  }
}
