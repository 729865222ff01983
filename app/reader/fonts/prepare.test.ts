// @vitest-environment jsdom
import { expect, test } from 'vitest';
import { READER_STYLES_MARK } from '../services/styles.ts';
import { stripBookFonts, stripFileSources } from './prepare.ts';
import { parseFaceRules } from './webFonts.ts';

test('font-family leaves the book\'s rules, nested rules and inline styles; its faces stay, file:/// sources go', () => {
  const doc = document;
  doc.head.innerHTML = `<style>p { font-family: Book; color: red; } @media screen { h1 { font-family: Other; } }
@font-face { font-family: Keep; src: url(blob:x) format("woff2"); }
@font-face { font-family: Local; src: url(file:///C:/fonts/a.ttf); }</style>
<style>${READER_STYLES_MARK}\nbody * { font-family: var(--reader-font) !important; }</style>`;
  doc.body.innerHTML = '<p style="font-family: Inline; font-weight: bold">x</p>';
  stripBookFonts(doc);
  const [book, reader] = Array.from(doc.querySelectorAll('style'), (s) => s.sheet);
  const text = Array.from(book!.cssRules, (r) => r.cssText).join('\n');
  expect(text).not.toMatch(/font-family: (Book|Other)/);
  expect(text).toContain('color: red');
  expect(text).toMatch(/@font-face \{\s*font-family: Keep/);
  expect(text).not.toContain('file:///');
  expect(text).not.toContain('Local');
  expect(Array.from(reader!.cssRules, (r) => r.cssText).join('')).toContain('var(--reader-font)');
  const p = doc.querySelector('p')!;
  expect(p.style.fontFamily).toBe('');
  expect(p.style.fontWeight).toBe('bold');
});

test('a face keeps its sources that are not file:///', () => {
  expect(stripFileSources('url(file:///a.ttf), local("X"), url(blob:y) format("woff")')).toBe('local("X"), url(blob:y) format("woff")');
  expect(stripFileSources('url("file:///a.ttf")')).toBe('');
});

test('web-font sheets: sources made absolute, the static host\'s CJK rules dropped', () => {
  const css = `/* c */ @font-face { font-family: 'Bitter'; src: url(bitter.woff2) format("woff2"); }
@font-face { font-family: "思源宋体"; src: url(https://static.test/static/file/static/font/zh-CN/x.otf); }
@font-face { font-family: NoSource; font-weight: 400; }`;
  const rules = parseFaceRules(css, 'https://fonts.test/css/sheet.css', 'https://static.test');
  expect(rules).toEqual([{ family: 'Bitter', urls: ['https://fonts.test/css/bitter.woff2'], text: expect.stringContaining('url("https://fonts.test/css/bitter.woff2")') }]);
});
