import { afterEach, describe, expect, it, vi } from 'vitest';
import { appEventBus, AppEvents } from '@/core/events';
import { useReaderStore } from '../../store/reader.ts';
import { addSpeechLoader, followBook, loadSpeech, sessionListening, useSpeechLoadStore, whenSpeechReady } from './loading.ts';

// The code read-aloud loads, as the test lets it arrive or fail.
let load: () => Promise<unknown> = async () => {};
const loaded = vi.fn((_bookKey: string) => load());
addSpeechLoader(loaded);

const flags = (bookKey: string) => ({ ready: !!useSpeechLoadStore.getState().ready[bookKey], waiting: !!useSpeechLoadStore.getState().waiting[bookKey] });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const ends: Array<() => void> = [];
const follow = (bookKey: string) => void ends.push(followBook(bookKey));

afterEach(() => {
  ends.splice(0).forEach((end) => end());
  loaded.mockClear();
  load = async () => {};
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('read-aloud loading for a shown book', () => {
  it('a use before the session listens loads read-aloud at once and runs once the session listens, not before', async () => {
    follow('a');
    const use = vi.fn();
    whenSpeechReady('a', use);
    whenSpeechReady('a', use);
    expect(loaded).toHaveBeenCalledTimes(1);
    expect(flags('a')).toEqual({ ready: false, waiting: true });
    await settle();
    expect(flags('a')).toEqual({ ready: true, waiting: true });
    expect(use).not.toHaveBeenCalled();

    // a session that goes again at once (a remount) takes none; the one that stays takes both
    sessionListening('a')();
    const unlisten = sessionListening('a');
    await settle();
    expect(use).toHaveBeenCalledTimes(2);
    expect(flags('a').waiting).toBe(false);
    // with the session there, a use runs at once
    whenSpeechReady('a', use);
    expect(use).toHaveBeenCalledTimes(3);
    unlisten();
  });

  it('a failed load lets the waiting uses go and the next use tries again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    follow('b');
    load = async () => Promise.reject(new Error('chunk missing'));
    const lost = vi.fn();
    whenSpeechReady('b', lost);
    await settle();
    expect(flags('b')).toEqual({ ready: false, waiting: false });

    load = async () => {};
    const use = vi.fn();
    whenSpeechReady('b', use);
    await settle();
    const unlisten = sessionListening('b');
    await settle();
    unlisten();
    expect(loaded).toHaveBeenCalledTimes(2);
    expect(use).toHaveBeenCalledTimes(1);
    expect(lost).not.toHaveBeenCalled();
  });

  it('without a use, loads after the first page only once two frames have drawn and the page is idle', async () => {
    vi.useFakeTimers();
    const frames: Array<() => void> = [];
    const idle: Array<() => void> = [];
    vi.stubGlobal('requestAnimationFrame', (run: () => void) => frames.push(run));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    vi.stubGlobal('window', { requestIdleCallback: (run: () => void) => idle.push(run), cancelIdleCallback: () => {} });
    follow('c');
    await appEventBus.dispatch(AppEvents.firstPageReady, { bookKey: 'other' });
    expect(frames).toHaveLength(0);

    await appEventBus.dispatch(AppEvents.firstPageReady, { bookKey: 'c' });
    frames.shift()!();
    expect(idle).toHaveLength(0);
    frames.shift()!();
    expect(loaded).not.toHaveBeenCalled();
    idle.shift()!();
    expect(loaded).toHaveBeenCalledWith('c');

    // a book followed once its first page is already shown (its footer drawn late) loads the same way
    useReaderStore.setState({ viewStates: { e: { key: 'e', progress: { location: 'epubcfi(/6/2!/4)' } } as never } });
    follow('e');
    frames.shift()!();
    frames.shift()!();
    idle.shift()!();
    expect(loaded).toHaveBeenCalledWith('e');
  });

  it('leaving the book drops its waiting uses and forgets its load', async () => {
    const end = followBook('d');
    const use = vi.fn();
    whenSpeechReady('d', use);
    end();
    await settle();
    expect(flags('d')).toEqual({ ready: false, waiting: false });
    const unlisten = sessionListening('d');
    await settle();
    unlisten();
    expect(use).not.toHaveBeenCalled();
    void loadSpeech('d');
    expect(loaded).toHaveBeenCalledTimes(2);
  });
});
