// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const net = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }));
const manager = vi.hoisted(() => ({ setWsTtsHost: vi.fn(), disconnect: vi.fn() }));
const upload = vi.hoisted(() => ({ saveMetadata: vi.fn(async () => {}), upload: vi.fn(async (_k: string, _b: unknown, progress: (p: number) => void) => (progress(50), 'hash')) }));

vi.mock('@/core/net', async (original) => ({ ...(await original<object>()), apiClient: net }));
vi.mock('@/core/net/index.ts', async (original) => ({ ...(await original<object>()), apiClient: net }));
vi.mock('@/tts', () => ({ getTTSManager: () => manager }));
vi.mock('../../translation/uploadDeps.tsx', () => ({ uploadDeps: { book: () => ({ bookId: 'b-1', hash: 'h-1' }), ...upload } }));

const { useBookDataStore } = await import('../../store/bookData.ts');
const { useMultiRoleConfigStore } = await import('@/tts/multiRole');
const { enableMultiRoleReading, selectMultiRolePlan, stopMultiRolePolling } = await import('./flows.ts');
const { useMultiRolePlanStore } = await import('./planStore.ts');

const HOST = 'wss://mr.example/ep';
const envelope = (data: unknown) => ({ code: 0, data });

function openBook(config: Record<string, unknown>) {
  useBookDataStore.getState().setBookData('k', { id: 'k', book: { hash: 'h-1', bookId: 'b-1', title: 'T', format: 'EPUB' } as never, config: config as never, file: null, bookDoc: null });
  useMultiRoleConfigStore.setState({ enabled: true, supportedLanguages: ['zh'], wsTtsHost: HOST, isBookEligible: true, readingEnabled: false, enableLoading: false, status: null });
}

beforeEach(() => {
  vi.useFakeTimers();
  net.get.mockReset();
  net.post.mockReset();
  manager.setWsTtsHost.mockReset();
  upload.upload.mockClear();
});
afterEach(() => {
  stopMultiRolePolling();
  vi.useRealTimers();
});

describe('enabling', () => {
  test('a book the service lacks is uploaded first; pending is polled every 2 s until ready', async () => {
    openBook({ location: 'epubcfi(/6/2!/4)' });
    const order: string[] = [];
    net.get.mockImplementation(async (url: string) => {
      order.push(`GET ${url}`);
      if (url.endsWith('/books/brief')) return envelope([]);
      if (url.endsWith('/status')) return envelope({ contentResourceId: 'cr', sharedParseStatus: 'success' });
      return envelope({ selected: { selectedType: 'SMART', selectedId: 's' }, smartPlan: { planId: 's', previewScripts: [] } });
    });
    net.post.mockImplementation(async (url: string, body: unknown) => (order.push(`POST ${url} ${JSON.stringify(body)}`), envelope({ contentResourceId: 'cr', sharedParseStatus: 'queued' })));
    upload.upload.mockImplementationOnce(async (_k, _b, progress) => (order.push('upload'), progress(50), 'hash'));

    await enableMultiRoleReading('k');
    expect(order).toEqual([
      'GET /api/bookshelves/books/brief',
      'upload',
      'POST /api/multi-role/books/enable {"bookId":"b-1","lang":"zh","position":"epubcfi(/6/2!/4)"}',
    ]);
    expect(useMultiRoleConfigStore.getState().status?.sharedParseStatus).toBe('QUEUED');
    expect(useMultiRoleConfigStore.getState().readingEnabled).toBe(false);

    await vi.advanceTimersByTimeAsync(1999);
    expect(order).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(useMultiRoleConfigStore.getState().readingEnabled).toBe(true));
    expect(order[3]).toBe('GET /api/multi-role/books/status');
    expect(net.get.mock.calls[1]![1]).toMatchObject({ params: { contentResourceId: 'cr' } });
    expect(useBookDataStore.getState().getConfig('k')).toMatchObject({ multiRoleStatus: { sharedParseStatus: 'SUCCESS' } });
  });

  test('a book still at its opening page, with no saved position, is enabled where the view shows', async () => {
    openBook({});
    const { useReaderStore } = await import('../../store/reader.ts');
    useReaderStore.setState({ viewStates: { k: { progress: { location: 'epubcfi(/6/2!/4/2/1:0)' } } } as never });
    net.get.mockResolvedValue(envelope([{ bookId: 'b-1' }]));
    net.post.mockResolvedValue(envelope({ contentResourceId: 'cr', sharedParseStatus: 'queued' }));
    await enableMultiRoleReading('k');
    expect(net.post).toHaveBeenCalledWith('/api/multi-role/books/enable', { bookId: 'b-1', lang: 'zh', position: 'epubcfi(/6/2!/4/2/1:0)' });
    useReaderStore.setState({ viewStates: {} });
  });

  test('without any position it fails with the service error and offers a retry', async () => {
    openBook({});
    const messages: unknown[] = [];
    const { appEventBus, AppEvents } = await import('@/core/events');
    const listener = (e: { detail: unknown }) => void messages.push(e.detail);
    appEventBus.on(AppEvents.globalMessage, listener);
    net.get.mockResolvedValue(envelope([{ bookId: 'b-1' }]));
    await enableMultiRoleReading('k');
    expect(net.post).not.toHaveBeenCalled();
    expect(useMultiRolePlanStore.getState().enableFailed).toBe(true);
    expect(messages).toEqual([expect.objectContaining({ msgType: 'error' })]);
    appEventBus.off(AppEvents.globalMessage, listener);
  });
});

test('a second click on the same plan within 600 ms is ignored; reading then uses the multi-role host', async () => {
  openBook({ multiRoleStatus: { contentResourceId: 'cr', sharedParseStatus: 'SUCCESS' } });
  useMultiRoleConfigStore.setState({ status: { contentResourceId: 'cr', sharedParseStatus: 'SUCCESS' } });
  net.post.mockResolvedValue(envelope({ selected: { selectedType: 'CUSTOM', selectedId: 'p' } }));
  const chosen = vi.fn();
  const plan = { planId: 'p', planType: 'CUSTOM', planName: 'Mine', previewScripts: [] };
  await selectMultiRolePlan('k', plan, { playing: false, onSelectPlan: chosen, now: 1000 });
  await selectMultiRolePlan('k', plan, { playing: false, onSelectPlan: chosen, now: 1500 });
  await selectMultiRolePlan('k', plan, { playing: false, onSelectPlan: chosen, now: 1700 });
  expect(net.post).toHaveBeenCalledTimes(2);
  expect(net.post.mock.calls[0]).toEqual(['/api/multi-role/books/voice-selection/update', { contentResourceId: 'cr', selectedType: 'CUSTOM', selectedId: 'p' }]);
  expect(chosen).toHaveBeenCalledWith(expect.objectContaining({ planType: 'CUSTOM', planId: 'p', name: 'Mine' }), false);
  expect(manager.setWsTtsHost).toHaveBeenLastCalledWith(HOST);
  expect(useMultiRoleConfigStore.getState().readingEnabled).toBe(true);
});

describe('the plan editor', () => {
  test('with a partial parse it polls every 2 s until SUCCESS, then loads the roles; an empty name is refused before any request', async () => {
    const { openPlanEditor, savePlanEditor, setEditorName, closePlanEditor } = await import('./editor.ts');
    openBook({ multiRoleStatus: { contentResourceId: 'cr', sharedParseStatus: 'PARTIAL_SUCCESS' } });
    useMultiRoleConfigStore.setState({ status: { contentResourceId: 'cr', sharedParseStatus: 'PARTIAL_SUCCESS' } });
    const answers = [{ sharedParseStatus: 'partial_success' }, { sharedParseStatus: 'success' }];
    net.get.mockImplementation(async (url: string) => {
      if (url.endsWith('/status')) return envelope({ contentResourceId: 'cr', ...answers.shift() });
      return envelope({ roleGroups: [{ groupType: 'MAIN', items: [{ characterId: 'c1', name: 'Hero', voiceEngine: 'v1', voiceType: 'PUBLIC' }] }] });
    });
    openPlanEditor('k', null);
    expect(useMultiRolePlanStore.getState().editor).toMatchObject({ loading: true, planId: null });
    await vi.advanceTimersByTimeAsync(2000);
    expect(net.get).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    await vi.waitFor(() => expect(useMultiRolePlanStore.getState().editor?.detail).not.toBeNull());
    expect(net.get.mock.calls.at(-1)).toEqual(['/api/multi-role/books/voice-plan-detail', { params: { contentResourceId: 'cr', planType: 'ROLES', planId: 'ROLES' } }]);
    expect(useMultiRolePlanStore.getState().editor?.choices).toEqual({ c1: { voiceId: 'v1', voiceType: 'PUBLIC' } });

    setEditorName('   ');
    expect(await savePlanEditor({ playing: false, onSelectPlan: vi.fn() })).toBe('empty');
    setEditorName('x'.repeat(50));
    expect(useMultiRolePlanStore.getState().editor?.name).toHaveLength(40);
    expect(net.post).not.toHaveBeenCalled();
    closePlanEditor();
  });
});
