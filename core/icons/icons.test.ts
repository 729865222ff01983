import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, test } from 'vitest';
import { Icon } from './Icon.tsx';
import { ICONS, type IconName } from './table.ts';

const ROOT = join(import.meta.dirname, '..', '..');
const SOURCE = /\.(ts|tsx)$/;
const TEST = /\.test\.tsx?$|(^|\/)(testing|test-support|test-helpers)(\.tsx?|\/)/;

function sources(): Array<{ path: string; text: string }> {
  const found: Array<{ path: string; text: string }> = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      const path = relative(ROOT, full);
      if (entry.isDirectory()) walk(full);
      else if (SOURCE.test(entry.name) && !TEST.test(path) && !path.startsWith('core/icons/')) found.push({ path, text: readFileSync(full, 'utf8') });
    }
  };
  for (const dir of ['app', 'core', 'tts']) walk(join(ROOT, dir));
  return found;
}

// Ways a page could draw an icon without the table: straight from an icon
// library, through a class that only an icon font would fill, or with a
// pictograph that the web view's fonts need not have.
const BYPASSES: Array<[string, RegExp]> = [
  ['an icon library import', /from '(react-icons\/\w+|@ant-design\/icons)'/],
  ['an icon font class', /className=[{"'`](?:[^>]*?[\s"'`{])?(iconfont\b|icon-[\w$])/],
  ['an icon font sprite', /<use\b|#icon-/],
  ['a pictograph', /[\u2190-\u21ff\u2300-\u23ff\u25a0-\u27bf\u2b00-\u2bff\u{1f300}-\u{1faff}\u22ef]/u],
];

describe('the icon table', () => {
  test('is the only way the pages draw an icon', () => {
    const found = sources().flatMap(({ path, text }) =>
      text.split('\n').flatMap((line, index) =>
        BYPASSES.filter(([what, pattern]) => (what !== 'a pictograph' || path.endsWith('.tsx')) && pattern.test(line) && !/^\s*(\/\/|\*|\/\*)/.test(line)).map(([what]) => `${path}:${index + 1} ${what}`),
      ),
    );
    expect(found).toEqual([]);
  });

  test('draws every name as an SVG with a shape, or a picture of ours that exists', () => {
    const empty = (Object.keys(ICONS) as IconName[]).filter((name) => {
      const markup = renderToStaticMarkup(createElement(Icon, { name, size: 20 }));
      const picture = /<img src="(\/[^"]+\.svg)"/.exec(markup)?.[1];
      if (picture) return !existsSync(join(ROOT, 'public', picture)) || !/<(path|rect|circle)\b/.test(readFileSync(join(ROOT, 'public', picture), 'utf8'));
      return !/^<svg[^>]*data-icon="[^"]+"[^>]*>.*<(path|rect|circle|polygon|polyline|line)\b/.test(markup);
    });
    expect(empty).toEqual([]);
  });

  test('hides a bare icon from assistive technology and announces a titled one', () => {
    expect(renderToStaticMarkup(createElement(Icon, { name: 'shelf' }))).toMatch(/^<svg[^>]*aria-hidden="true"/);
    const titled = renderToStaticMarkup(createElement(Icon, { name: 'shelf', title: 'Shelf' }));
    expect(titled).not.toContain('aria-hidden');
    expect(titled).toMatch(/role="img".*<title>Shelf<\/title>/);
  });
});
