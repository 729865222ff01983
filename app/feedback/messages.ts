// Tickets and their conversations as the drawer shows them: answers made
// whole, media grouped under the text they belong to, times written out.

export const GROUP_WINDOW_MS = 600_000;

export interface Ticket {
  ticketId: string;
  question: string;
  status: 'OPEN' | 'CLOSED';
  unreadCount: number;
  createdAt: number;
  updatedAt: number;
  lastMessageTime: number;
}

export interface MessageContent {
  txt?: string;
  fileId?: string;
  fileName?: string;
  fileType?: string;
  fileSize?: number;
  attachments?: unknown;
}

export interface Message {
  businessId?: string;
  sessionId?: string;
  messageId: string;
  clientSendTime: number;
  type: 'IMG' | 'VIDEO' | 'TXT';
  content: MessageContent;
  sendUserId?: string;
  serverReceiveTime: number;
  senderType: 'AGENT' | 'USER';
  fileUrl: string;
  subContent: Message[];
}

export interface Page<T> {
  items: T[];
  totalCount: number;
  page: number;
  size: number;
  hasMore: boolean;
}

const num = (value: unknown) => (Number.isFinite(Number(value)) ? Number(value) : 0);
const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));

export function toTicket(raw: Record<string, unknown>): Ticket {
  return {
    ticketId: text(raw.ticketId),
    question: text(raw.question),
    status: raw.status === 'CLOSED' ? 'CLOSED' : 'OPEN',
    unreadCount: num(raw.unreadCount),
    createdAt: num(raw.createdAt),
    updatedAt: num(raw.updatedAt),
    lastMessageTime: num(raw.lastMessageTime),
  };
}

export function toMessage(raw: Record<string, unknown>): Message {
  const type = raw.type === 'IMG' || raw.type === 'VIDEO' ? raw.type : 'TXT';
  const content = (raw.content && typeof raw.content === 'object' ? raw.content : {}) as MessageContent;
  return {
    businessId: raw.businessId === undefined ? undefined : text(raw.businessId),
    sessionId: raw.sessionId === undefined ? undefined : text(raw.sessionId),
    messageId: text(raw.messageId),
    clientSendTime: num(raw.clientSendTime),
    type,
    content,
    sendUserId: raw.sendUserId === undefined ? undefined : text(raw.sendUserId),
    serverReceiveTime: num(raw.serverReceiveTime),
    senderType: raw.senderType === 'AGENT' ? 'AGENT' : 'USER',
    fileUrl: text(raw.fileUrl).trim().replace(/^`+|`+$/g, '').trim(),
    subContent: Array.isArray(raw.subContent) ? raw.subContent.map((m) => toMessage(m as Record<string, unknown>)) : [],
  };
}

export function toPage<T>(raw: unknown, convert: (item: Record<string, unknown>) => T, page: number, size: number): Page<T> {
  const data = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const items = Array.isArray(data.items) ? data.items.map((item) => convert((item ?? {}) as Record<string, unknown>)) : [];
  const totalCount = num(data.totalCount ?? data.total_count);
  const hasMore = typeof data.hasMore === 'boolean' ? data.hasMore : items.length >= size;
  return { items, totalCount, page: num(data.page) || page, size: num(data.size) || size, hasMore };
}

export function emptyPage<T>(page: number, size: number): Page<T> {
  return { items: [], totalCount: 0, page, size, hasMore: false };
}

export const clampPage = (page: unknown) => Math.max(1, Math.floor(num(page)) || 1);
export const clampSize = (size: unknown, fallback: number) => {
  const value = Math.floor(num(size));
  return value >= 1 ? Math.min(100, value) : fallback;
};

const isMedia = (m: Message) => m.type === 'IMG' || m.type === 'VIDEO';
const sender = (m: Message) => `${m.senderType}:${m.sendUserId ?? ''}`;

/**
 * Media join the nearest text of the same sender within ten minutes, else
 * the group of the nearest placed media of that sender, else stand alone.
 */
export function groupMessages(messages: readonly Message[]): Message[] {
  const seen = new Set<string>();
  const flat: Message[] = [];
  for (const message of messages) {
    for (const item of [message, ...message.subContent]) {
      if (seen.has(item.messageId)) continue;
      seen.add(item.messageId);
      flat.push({ ...item, subContent: [] });
    }
  }
  flat.sort((a, b) => a.clientSendTime - b.clientSendTime);
  const texts = flat.filter((m) => !isMedia(m));
  const groupOf = new Map<Message, Message>();
  const placed: Message[] = [];
  const standalone: Message[] = [];
  const nearest = (pool: Message[], media: Message) => {
    let best: Message | null = null;
    for (const candidate of pool) {
      if (sender(candidate) !== sender(media)) continue;
      const distance = Math.abs(candidate.clientSendTime - media.clientSendTime);
      if (distance <= GROUP_WINDOW_MS && (!best || distance < Math.abs(best.clientSendTime - media.clientSendTime))) best = candidate;
    }
    return best;
  };
  for (const media of flat.filter(isMedia)) {
    const text = nearest(texts, media);
    const group = text ?? (() => {
      const near = nearest(placed, media);
      return near ? groupOf.get(near)! : null;
    })();
    if (group) {
      group.subContent.push(media);
      groupOf.set(media, group);
      placed.push(media);
    } else {
      standalone.push(media);
      groupOf.set(media, media);
      placed.push(media);
    }
  }
  return [...texts, ...standalone].sort((a, b) => a.clientSendTime - b.clientSendTime);
}

const pad = (n: number) => String(n).padStart(2, '0');
export const toMs = (time: number) => (time < 1_000_000_000_000 ? time * 1000 : time);

function dateOf(time: number): string {
  const date = new Date(toMs(time));
  return `${date.getFullYear()}.${pad(date.getMonth() + 1)}.${pad(date.getDate())}`;
}

export function formatSendTime(time: number): string {
  const date = new Date(toMs(time));
  return `${dateOf(time)}  ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** A history entry's time: the text key and its count, or a date. */
export function relativeTime(time: number, now: number): { key: string; n?: number } | { date: string } {
  const elapsed = Math.max(0, now - toMs(time));
  const minutes = Math.floor(elapsed / 60_000);
  if (minutes < 1) return { key: 'str_feedback_just_now' };
  if (minutes < 60) return { key: 'str_feedback_minutes_ago', n: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { key: 'str_feedback_hours_ago', n: hours };
  const days = Math.floor(hours / 24);
  if (days < 30) return { key: 'str_feedback_days_ago', n: days };
  return { date: dateOf(time) };
}

/** The type of media bytes, from their start when the answer names none. */
export function mediaTypeOf(bytes: Uint8Array, answered: string, video: boolean): string {
  if (/^(image|video)\//i.test(answered)) return answered;
  const at = (offset: number, ascii: string) => [...ascii].every((c, i) => bytes[offset + i] === c.charCodeAt(0));
  if (bytes[0] === 0x89 && at(1, 'PNG')) return 'image/png';
  if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'image/jpeg';
  if (at(0, 'GIF8')) return 'image/gif';
  if (at(0, 'RIFF') && at(8, 'WEBP')) return 'image/webp';
  if (at(4, 'ftyp')) return video ? 'video/mp4' : 'image/avif';
  if (bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3) return 'video/webm';
  return video ? 'video/mp4' : 'application/octet-stream';
}

/** Ticket ids go into paths encoded, and never as path steps. */
export function ticketPathId(ticketId: string): string {
  if (!ticketId || ticketId.includes('/') || ticketId.includes('..')) throw new Error('Invalid ticket id');
  return encodeURIComponent(ticketId);
}
