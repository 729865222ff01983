// @vitest-environment jsdom
import { Blob as NodeBlob, File as NodeFile } from 'node:buffer';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { BookOpener } from '@/reader-engine/book/index.ts';
import { textWalker } from '@/reader-engine/text-walker/index.ts';
import { TTS } from '@/reader-engine/tts/index.ts';
import { TxtToEpubConverter } from '@/reader-engine/txt-to-epub/index.ts';
import { identifyBookLanguage } from '../text/language.ts';
import { chooseStartVoice, readingLanguage } from '../voices/startVoice.ts';
import type { TTSVoice } from '../voices/types.ts';
import { useTTSVoiceListStore } from '../voices/voiceListStore.ts';
import { NO_VOICE_MESSAGE, WebSpeechClient } from './WebSpeechClient.ts';

// jsdom's files cannot be read back: use the platform's.
const jsdom = { ArrayBuffer: globalThis.ArrayBuffer, File: globalThis.File };
beforeAll(async () => {
  globalThis.ArrayBuffer = (await new NodeBlob([]).arrayBuffer()).constructor as ArrayBufferConstructor;
  globalThis.File = NodeFile as unknown as typeof File;
});
afterAll(() => void Object.assign(globalThis, jsdom));
beforeEach(() => useTTSVoiceListStore.getState().clear());

// A text book that declares no language.
const STORY =
  '灯塔\n\n守灯人每天傍晚太阳落山之前都会爬上楼梯。他擦亮玻璃，修剪灯芯，看着船只回家。' +
  '暴风雨的夜里，他一直醒着，直到晨光重新出现。村里的孩子们说他从来不睡觉。\n';

async function openedStory(text: string) {
  const converted = await new TxtToEpubConverter().convert({ file: new File([text], '灯塔.txt') });
  const epub = new Uint8Array(await converted.file.arrayBuffer());
  return (await new BookOpener(new File([epub], converted.file.name)).open()).book;
}

const platformVoice = (name: string, lang: string) => ({ name, lang, voiceURI: name, localService: true, default: false });

function webClient(voices: ReturnType<typeof platformVoice>[]) {
  const synth = { getVoices: () => voices, speak() {}, cancel() {}, pause() {}, resume() {}, speaking: false, pending: false, paused: false };
  return new WebSpeechClient({
    synth: synth as unknown as SpeechSynthesis,
    Utterance: class {} as unknown as new (text: string) => SpeechSynthesisUtterance,
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
    languages: () => ['en-US'],
    uiLanguage: () => 'en',
  });
}

describe('a Chinese text book without a declared language', { timeout: 30_000 }, () => {
  // The short one is too short for the language identifier.
  it.each([
    ['a story', STORY],
    ['a short note', '你好，世界。\n'],
  ])('%s is read in Chinese, so only a Chinese built-in voice reads it', async (_name, text) => {
    const book = await openedStory(text);
    const language = await identifyBookLanguage(book.sections, book.metadata.language, 'book', 'en');
    expect(language).toBe('zh');

    const english: TTSVoice = { id: 'Amy', voiceURI: 'Amy', name: 'Amy', lang: 'en-US', voiceType: 'OFFLINE', localService: true };
    const chinese: TTSVoice = { ...english, id: 'Zhen', voiceURI: 'Zhen', name: 'Zhen', lang: 'zh-CN' };
    const readingLang = readingLanguage(language, false, 'en-US', 'en');
    // The start voice is none rather than the English one, so the built-in voices choose by the text.
    expect(chooseStartVoice({ merged: [english], withClones: [english], readingLang })).toBeNull();
    expect(chooseStartVoice({ merged: [english, chinese], withClones: [english, chinese], readingLang })?.id).toBe('Zhen');

    const ssml = new TTS(await book.sections[0]!.createDocument!(), textWalker, () => {}, 'sentence').start()!;
    await expect(webClient([platformVoice('Amy', 'en-US')]).initDefaultVoice(ssml)).rejects.toThrow(NO_VOICE_MESSAGE);
    const both = webClient([platformVoice('Amy', 'en-US'), platformVoice('Zhen', 'zh-CN')]);
    await expect(both.initDefaultVoice(ssml)).resolves.toBe(true);
    expect(both.getVoiceLang()).toBe('zh-CN');
  });
});
