import 'fake-indexeddb/auto';
import { afterEach, describe, expect, it } from 'vitest';
import { putEntity, saveSettingsRecords } from '../db/index.ts';
import { readOne } from '../db/testing.ts';
import { mergeSettings, setViewSettingsNormalizer } from './settings.ts';
import { serviceOfOwnDatabase } from './test-support.ts';

afterEach(() => setViewSettingsNormalizer(null));

describe('loadSettings', () => {
  it('creates and saves the defaults on first use', async () => {
    const { db, service } = serviceOfOwnDatabase();
    const settings = await service.loadSettings();
    expect(settings).toMatchObject({
      version: 1,
      localBooksDir: 'Quillo/Books',
      autoUpload: true,
      lastSyncedAtBooks: 0,
      globalReadSettings: { sideBarWidth: '15%', highlightStyles: { highlight: 'yellow', underline: 'green', squiggly: 'blue' } },
      globalViewSettings: { marginPx: 60, verticalMarginPercent: 5, defaultFont: 'Serif', sideBarTab: 'toc', animated: false },
      globalPdfViewSettings: { scrolled: true, maxColumnCount: 1 },
    });
    expect(await readOne(db, 'settings', 'system')).toMatchObject({ value: { version: 1, autoUpload: true } });
    const { lastUpdatedAtGlobalSettings, ...reloaded } = await service.loadSettings();
    expect(Object.keys(lastUpdatedAtGlobalSettings).sort()).toEqual(Object.keys(settings.globalViewSettings).sort());
    expect({ ...reloaded, lastUpdatedAtGlobalSettings: {} }).toEqual(settings);
  });

  it.each([
    [35, 20],
    [-3, 0],
    [12, 12],
  ])('loads a stored verticalMarginPercent of %s as %s', async (stored, loaded) => {
    const { db, service } = serviceOfOwnDatabase();
    await saveSettingsRecords(db, { version: 1, globalViewSettings: { verticalMarginPercent: stored } });
    expect((await service.loadSettings()).globalViewSettings.verticalMarginPercent).toBe(loaded);
  });

  it('takes a stored record of the wrong shape as the defaults under what it can read', async () => {
    const { db, service } = serviceOfOwnDatabase();
    const system = { version: 'one', autoUpload: false, globalReadSettings: 'wide', globalPdfViewSettings: [1], screenWakeLock: 'yes' };
    await putEntity(db, 'settings', { id: 'system', value: system, dirty: {}, deleted: false });
    await putEntity(db, 'settings', { id: 'marginPx', value: { key: 'marginPx', value: 'wide', updatedAt: 1 }, dirty: {}, deleted: false });
    await putEntity(db, 'settings', { id: 'lineHeight', value: { key: 'lineHeight', value: 2, updatedAt: 1 }, dirty: {}, deleted: false });
    const settings = await service.loadSettings();
    expect(settings).toMatchObject({ version: 1, autoUpload: false, screenWakeLock: true });
    expect(settings.globalReadSettings.sideBarWidth).toBe('15%');
    expect(settings.globalPdfViewSettings).toEqual({ scrolled: true, maxColumnCount: 1 });
    expect(settings.globalViewSettings).toMatchObject({ marginPx: 60, lineHeight: 2 });
  });

  it('moves a settings record older than version 1 to the books directory', async () => {
    const { db, service } = serviceOfOwnDatabase();
    await saveSettingsRecords(db, { version: 0, localBooksDir: 'Elsewhere' });
    expect(await service.loadSettings()).toMatchObject({ version: 1, localBooksDir: 'Quillo/Books' });
  });

  it('runs the reader gap normalisation before clamping the margin', async () => {
    setViewSettingsNormalizer((view) => ({ ...view, gapPercentSingle: 3, verticalMarginPercent: Number.NaN }));
    expect(mergeSettings({}, { cjk: false }).globalViewSettings).toMatchObject({ gapPercentSingle: 3, verticalMarginPercent: 5 });
  });

  it('applies the CJK view defaults under the stored values', () => {
    expect(mergeSettings({}, { cjk: true }).globalViewSettings).toMatchObject({ fullJustification: true, textIndent: 2 });
    expect(mergeSettings({ globalViewSettings: { textIndent: 0 } }, { cjk: true }).globalViewSettings.textIndent).toBe(0);
    expect(mergeSettings({}, { cjk: false }).globalViewSettings.textIndent).toBe(0);
  });
});

describe('voice preferences', () => {
  it('writes a missing or unreadable file anew and keeps only the two lists', async () => {
    const { fs, service } = serviceOfOwnDatabase();
    expect(await service.loadVoicePreferences()).toEqual({ favorites: [], recent: [] });
    expect(JSON.parse(await fs.readFile('voice-preferences.json', 'Settings', 'text'))).toEqual({ favorites: [], recent: [] });
    await fs.writeFile('voice-preferences.json', 'Settings', '{not json');
    expect(await service.loadVoicePreferences()).toEqual({ favorites: [], recent: [] });
    await fs.writeFile('voice-preferences.json', 'Settings', JSON.stringify({ favorites: ['a'], recent: 'b', other: 1 }));
    expect(await service.loadVoicePreferences()).toEqual({ favorites: ['a'], recent: [] });
  });
});
