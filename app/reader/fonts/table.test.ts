import { describe, expect, test } from 'vitest';
import { buildFontTable, builtInFontTable, fontGroupOf, formatOfUrl, orderFontMenu, serviceFontItems } from './table.ts';

describe('the font table', () => {
  test('built-ins sit on the static host, OpenType for two of them; none without a host', () => {
    const table = builtInFontTable('https://static.test');
    expect(table.map((e) => e.family)).toEqual(['寒蝉半圆体', '思源宋体', '思源黑体', '朱雀仿宋', '阿里妈妈方圆体', '霞鹜文楷']);
    expect(table[1]!.primary).toEqual({ url: `https://static.test/static/file/static/font/zh-CN/${encodeURIComponent('思源宋体')}.otf`, format: 'opentype' });
    expect(table[2]!.primary.format).toBe('truetype');
    expect(builtInFontTable('')).toEqual([]);
  });

  test('service items: nameless, URL-less and repeated URLs dropped, first file primary, built-ins replaced', () => {
    const items = serviceFontItems({
      code: 0,
      data: {
        list: [
          { id: 1, name: 'Alpha', url: 'https://f.test/a.woff2', size: 10, platform: 'English' },
          { id: 2, name: 'Alpha', url: 'https://f.test/a-bold.otf' },
          { id: 3, name: '', url: 'https://f.test/x.ttf' },
          { id: 4, name: 'NoUrl' },
          { id: 5, name: 'Beta', url: 'https://f.test/a.woff2' },
          { id: 6, name: '思源黑体', url: 'https://f.test/heiti.ttf' },
        ],
      },
    });
    const table = buildFontTable(builtInFontTable('https://static.test'), items);
    const alpha = table.find((e) => e.family === 'Alpha')!;
    expect(alpha.primary).toMatchObject({ url: 'https://f.test/a.woff2', format: 'woff2', size: 10, platform: 'English', remoteId: 1 });
    expect(alpha.files.map((f) => f.format)).toEqual(['woff2', 'opentype']);
    expect(table.some((e) => e.family === 'Beta' || e.family === 'NoUrl' || e.family === '')).toBe(false);
    expect(table.filter((e) => e.family === '思源黑体')).toEqual([expect.objectContaining({ builtIn: false, primary: expect.objectContaining({ url: 'https://f.test/heiti.ttf' }) })]);
    expect(serviceFontItems({ data: [{ name: 'A', url: 'u' }] })).toHaveLength(1);
  });

  test.each([
    ['https://f.test/a.otf?v=2', 'opentype'],
    ['https://f.test/a.WOFF', 'woff'],
    ['https://f.test/a.svg#x', 'svg'],
    ['https://f.test/a.bin', 'truetype'],
  ])('the format of %s is %s', (url, format) => expect(formatOfUrl(url)).toBe(format));
});

describe('the font menu', () => {
  test.each([
    ['霞鹜文楷', undefined, 'zh-CN'],
    ['Georgia', undefined, 'en'],
    ['ヒラギノ', undefined, 'ja'],
    ['나눔고딕', undefined, 'ko'],
    ['Something', undefined, 'other'],
    ['Something', '繁體中文', 'zh-TW'],
    ['Something', 'French', 'fr'],
    ['Roboto', '简体中文', 'zh-CN'],
  ])('%s (%s) is in group %s', (family, platform, group) => expect(fontGroupOf(family, platform)).toBe(group));

  test('groups in order with the book language first, by name within', () => {
    const fonts = [{ family: 'Zeta' }, { family: 'Roboto' }, { family: '思源宋体' }, { family: 'Arial' }, { family: 'Tw', platform: 'Traditional Chinese' }, { family: 'ヒラギノ' }];
    expect(orderFontMenu(fonts).map((f) => f.family)).toEqual(['思源宋体', 'Arial', 'Roboto', 'Tw', 'ヒラギノ', 'Zeta']);
    expect(orderFontMenu(fonts, 'ja-JP').map((f) => f.family)).toEqual(['ヒラギノ', '思源宋体', 'Arial', 'Roboto', 'Tw', 'Zeta']);
  });
});
