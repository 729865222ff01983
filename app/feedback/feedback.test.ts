import { describe, expect, test, vi } from 'vitest';
import { admissionProblem, classifyFile, megabytes, submitProblem, svgSize, uploadPercent, type Draft } from './attachments.ts';
import { formatSendTime, groupMessages, mediaTypeOf, relativeTime, ticketPathId, toMessage, toPage, toTicket } from './messages.ts';
import { createFeedbackPanel, NEW_TICKET, type PanelDeps } from './panel.ts';
import type { TicketsApi } from './tickets-api.ts';

const MB = 1_048_576;
const file = (name: string, type: string, size = 10) => {
  const made = new File([new Uint8Array(Math.min(size, 16))], name, { type });
  Object.defineProperty(made, 'size', { value: size });
  return made;
};

describe('attachments', () => {
  test.each([
    ['a.png', 'image/png', 12 * MB, 'str_feedback_attach_oversized'],
    ['a.mp4', 'video/mp4', 12 * MB, 'video'],
    ['a.mkv', '', 50 * MB, 'video'],
    ['a.mp4', 'video/mp4', 101 * MB, 'str_feedback_attach_oversized'],
    ['a.jpg', 'image/jpeg', 10 * MB, 'image'],
    ['a.svg', 'image/svg+xml', 1000, 'svg'],
    ['a.svgz', 'image/svg+xml', 1000, 'str_feedback_image_format_unsupported'],
    ['a.heic', 'image/heic', 1000, 'str_feedback_image_format_unsupported'],
    ['a.tiff', 'image/tiff', 1000, 'str_feedback_image_format_unsupported'],
    ['a.pdf', 'application/pdf', 1000, 'str_feedback_attach_only_image'],
  ])('%s (%s, %d bytes) → %s', (name, type, size, expected) => {
    const verdict = classifyFile({ name, type, size });
    expect(verdict.kind === 'refused' ? verdict.errorKey : verdict.kind).toBe(expected);
  });

  test('nine at most and 200 MB in all', () => {
    const ten = Array.from({ length: 10 }, () => ({ size: 1 }));
    expect(admissionProblem([], ten)).toEqual({ errorKey: 'str_feedback_attach_max_image', params: { n: 9 } });
    expect(admissionProblem([], ten.slice(1))).toBeNull();
    expect(admissionProblem([{ size: 150 * MB }], [{ size: 60 * MB }])).toEqual({ errorKey: 'str_feedback_attach_total_oversize', params: { size: '200.0 MB' } });
    expect(megabytes(209_715_200)).toBe('200.0 MB');
  });

  test('progress stops at 99 until the file id; SVG sizes', () => {
    expect([uploadPercent(0, 0), uploadPercent(50, 100), uploadPercent(100, 100), uploadPercent(-1, 0)]).toEqual([0, 50, 99, 0]);
    expect(svgSize('<svg viewBox="0 0 64 32">')).toEqual({ width: 64, height: 32 });
    expect(svgSize('<svg>')).toEqual({ width: 200, height: 200 });
    expect(svgSize('<svg viewBox="0 0 64 32">', { width: 10, height: 20 })).toEqual({ width: 10, height: 20 });
  });

  test('a draft is sent only with text and every upload done', () => {
    const done = { id: 'a', type: 'image', file: file('a.png', 'image/png'), size: 1, url: '', uploadStatus: 'done', percent: 100, uploadId: 'u1' } as const;
    const draft = (text: string, ...attachments: Draft['attachments']): Draft => ({ text, attachments });
    expect(submitProblem(draft('  '), false)).toBe('blocked');
    expect(submitProblem(draft('hi'), true)).toBe('blocked');
    expect(submitProblem(draft('hi', done), false)).toBeNull();
    expect(submitProblem(draft('hi', { ...done, uploadStatus: 'uploading', uploadId: undefined }), false)).toBe('str_feedback_uploading');
    expect(submitProblem(draft('hi', { ...done, uploadStatus: 'error' }), false)).toBe('str_feedback_upload_failed');
  });
});

describe('messages', () => {
  const message = (id: string, type: string, time: number, sender = 'USER', extra: Record<string, unknown> = {}) =>
    toMessage({ messageId: id, type, clientSendTime: time, senderType: sender, content: { txt: id }, ...extra });

  test('media join the nearest text of their sender within ten minutes', () => {
    const grouped = groupMessages([
      message('t1', 'TXT', 0),
      message('i1', 'IMG', 60_000),
      message('a1', 'TXT', 30_000, 'AGENT'),
      message('i2', 'IMG', 650_000),
      message('i3', 'IMG', 2_000_000),
      message('i1', 'IMG', 60_000),
    ]);
    expect(grouped.map((m) => [m.messageId, m.subContent.map((s) => s.messageId)])).toEqual([
      ['t1', ['i1', 'i2']],
      ['a1', []],
      ['i3', []],
    ]);
  });

  test('answers are made whole', () => {
    expect(toTicket({ ticketId: 7, status: 'X' })).toMatchObject({ ticketId: '7', status: 'OPEN', unreadCount: 0, createdAt: 0 });
    expect(toMessage({ fileUrl: ' `https://a/b.png` ', type: 'X' })).toMatchObject({ fileUrl: 'https://a/b.png', type: 'TXT', senderType: 'USER' });
    expect(toPage({ items: [{}, {}], total_count: 5 }, toTicket, 1, 2)).toMatchObject({ totalCount: 5, hasMore: true });
    expect(toPage({ items: [{}], hasMore: false }, toTicket, 1, 10).hasMore).toBe(false);
  });

  test('times, media types and ticket ids', () => {
    expect(formatSendTime(new Date(2024, 0, 5, 9, 7).getTime() / 1000)).toBe('2024.01.05  09:07');
    const now = Date.UTC(2024, 5, 1);
    expect(relativeTime(now - 30_000, now)).toEqual({ key: 'str_feedback_just_now' });
    expect(relativeTime(now - 5 * 60_000, now)).toEqual({ key: 'str_feedback_minutes_ago', n: 5 });
    expect(relativeTime(now - 3 * 86_400_000, now)).toEqual({ key: 'str_feedback_days_ago', n: 3 });
    expect(relativeTime(now - 40 * 86_400_000, now)).toHaveProperty('date');
    const bytes = (...values: (number | string)[]) => new Uint8Array(values.flatMap((v) => (typeof v === 'string' ? [...v].map((c) => c.charCodeAt(0)) : [v])));
    expect(mediaTypeOf(bytes(0x89, 'PNG'), 'application/octet-stream', false)).toBe('image/png');
    expect(mediaTypeOf(bytes(0xff, 0xd8, 0xff), '', false)).toBe('image/jpeg');
    expect(mediaTypeOf(bytes(0, 0, 0, 0x18, 'ftyp'), '', true)).toBe('video/mp4');
    expect(mediaTypeOf(bytes(0, 0, 0, 0x18, 'ftyp'), '', false)).toBe('image/avif');
    expect(mediaTypeOf(bytes('RIFF', 0, 0, 0, 0, 'WEBP'), '', false)).toBe('image/webp');
    expect(mediaTypeOf(bytes(0x1a, 0x45, 0xdf, 0xa3), '', true)).toBe('video/webm');
    expect(mediaTypeOf(bytes(1), 'image/gif', false)).toBe('image/gif');
    expect(ticketPathId('a b?')).toBe('a%20b%3F');
    expect(() => ticketPathId('../x')).toThrow();
  });
});

function setup(overrides: Partial<PanelDeps> = {}) {
  const uploads: { file: File; resolve(id: string): void; progress(p: number, t: number): void }[] = [];
  const logs: [string, Record<string, unknown>][] = [];
  const api: TicketsApi = {
    tickets: vi.fn(async () => ({ items: [{ ticketId: 't9', question: 'q', status: 'OPEN', unreadCount: 0, createdAt: 1, updatedAt: 1, lastMessageTime: 1 }], totalCount: 1, page: 1, size: 10, hasMore: false }) as never),
    messages: vi.fn(async () => ({ items: [], totalCount: 0, page: 1, size: 10, hasMore: false })),
    unreadTotal: async () => 0,
    create: vi.fn(async () => 't9'),
    append: vi.fn(async () => {}),
    media: async () => new Blob(),
  };
  const deps: PanelDeps = {
    api,
    upload: (file, progress) => new Promise((resolve) => uploads.push({ file, progress, resolve: (id) => resolve({ remoteFileId: id }) })),
    uploadLogs: vi.fn(async () => {
      throw new Error('archive refused');
    }),
    convertSvg: async (svg) => new File(['png'], svg.name.replace(/\.svg$/, '.png'), { type: 'image/png' }),
    previewUrl: (f) => `blob:${f.name}`,
    revokeUrl: vi.fn(),
    log: (event, detail) => logs.push([event, detail]),
    refreshUnread: vi.fn(),
    ...overrides,
  };
  return { panel: createFeedbackPanel(deps), uploads, logs, api, deps };
}

describe('the feedback panel', () => {
  test('uploads one at a time, then sends the ids; the archive fails quietly', async () => {
    const { panel, uploads, logs, api, deps } = setup();
    panel.setText(NEW_TICKET, 'It crashes');
    expect(await panel.addFiles(NEW_TICKET, [file('a.png', 'image/png'), file('b.mp4', 'video/mp4'), file('c.svg', 'image/svg+xml')])).toBeNull();
    expect(panel.draftOf(NEW_TICKET).attachments.map((a) => a.file.name)).toEqual(['a.png', 'b.mp4', 'c.png']);
    await vi.waitFor(() => expect(uploads).toHaveLength(1));
    uploads[0]!.progress(100, 100);
    expect(panel.draftOf(NEW_TICKET).attachments[0]).toMatchObject({ uploadStatus: 'uploading', percent: 99 });
    expect(panel.canSubmit(NEW_TICKET)).toBe(false);
    uploads[0]!.resolve('img-1');
    await vi.waitFor(() => expect(uploads).toHaveLength(2));
    uploads[1]!.resolve('vid-1');
    await vi.waitFor(() => expect(uploads).toHaveLength(3));
    uploads[2]!.resolve('img-2');
    await vi.waitFor(() => expect(panel.canSubmit(NEW_TICKET)).toBe(true));
    expect(await panel.submit(NEW_TICKET)).toEqual({ ok: true });
    expect(api.create).toHaveBeenCalledWith({ question: 'It crashes', images: ['img-1', 'img-2'], videos: ['vid-1'] });
    expect(deps.uploadLogs).toHaveBeenCalledOnce();
    expect(panel.draftOf(NEW_TICKET).attachments).toEqual([]);
    expect(panel.store.getState().selectedId).toBe('t9');
    await vi.waitFor(() => expect(logs.map(([e]) => e)).toContain('feedback.log_upload_failed'));
    expect(logs.map(([e]) => e)).toEqual(expect.arrayContaining(['feedback.submit_started', 'feedback.submit_succeeded']));
  });

  test('ten images add none; a refused file leaves the draft; a failed submit keeps it', async () => {
    const { panel, api, logs } = setup();
    const ten = Array.from({ length: 10 }, (_, i) => file(`${i}.png`, 'image/png'));
    expect(await panel.addFiles('t1', ten)).toMatchObject({ errorKey: 'str_feedback_attach_max_image' });
    expect(await panel.addFiles('t1', [file('x.heic', 'image/heic')])).toMatchObject({ errorKey: 'str_feedback_image_format_unsupported' });
    expect(panel.draftOf('t1').attachments).toEqual([]);
    panel.setText('t1', 'more '.repeat(60));
    expect(panel.draftOf('t1').text).toHaveLength(200);
    vi.mocked(api.append).mockRejectedValueOnce(Object.assign(new Error('服务繁忙'), { errorCode: 'E1' }));
    expect(await panel.submit('t1')).toEqual({ ok: false, message: '服务繁忙' });
    expect(panel.draftOf('t1').text).toHaveLength(200);
    expect(logs.find(([e]) => e === 'feedback.submit_failed')?.[1]).toMatchObject({ errorCode: 'REQUEST_FAILED' });
  });

  test('a removed attachment stops its upload; a failed one can be retried', async () => {
    let fail = true;
    const { panel, deps } = setup({
      upload: async (_file, _progress, signal) => {
        if (fail) throw new Error('network');
        return signal.aborted ? {} : { remoteFileId: 'ok' };
      },
    });
    await panel.addFiles('t1', [file('a.png', 'image/png')]);
    await vi.waitFor(() => expect(panel.draftOf('t1').attachments[0]?.uploadStatus).toBe('error'));
    fail = false;
    panel.retry('t1', panel.draftOf('t1').attachments[0]!.id);
    await vi.waitFor(() => expect(panel.draftOf('t1').attachments[0]?.uploadStatus).toBe('done'));
    panel.remove('t1', panel.draftOf('t1').attachments[0]!.id);
    expect(deps.revokeUrl).toHaveBeenCalledWith('blob:a.png');
    expect(panel.draftOf('t1').attachments).toEqual([]);
  });
});
