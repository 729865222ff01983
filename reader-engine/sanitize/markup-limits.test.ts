import { describe, expect, test } from 'vitest';
import { MAX_DEPTH, markupProblem, type MarkupMode } from './markup-limits.ts';

const times = (n: number, s: string) => s.repeat(n);
const DEEP = `nests elements deeper than 1,000 levels`;
const ENTITIES = 'has entity declarations in its document type';
const LAUGHS = `<?xml version="1.0"?><!DOCTYPE html [<!ENTITY a "ha"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><html>&b;</html>`;

describe('markupProblem', () => {
  test.each<[string, MarkupMode, string, string | null]>([
    ['entity declarations', 'xml', LAUGHS, ENTITIES],
    ['entity declarations read as HTML', 'html', LAUGHS.toLowerCase(), ENTITIES],
    ['a document type without a subset', 'xml', '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd"><html/>', null],
    ['a subset without entities', 'xml', '<!DOCTYPE html [<!ATTLIST p id ID #IMPLIED>]><html/>', null],
    ['nesting at the limit', 'xml', times(MAX_DEPTH, '<div>'), null],
    ['nesting past the limit', 'xml', times(MAX_DEPTH + 1, '<div>'), DEEP],
    ['closed elements in a row', 'xml', times(5000, '<div><br/></div>'), null],
    ['tags in comments, CDATA and attribute values', 'xml', `<a title="${times(2000, '<b>')}">${times(2000, '<!--<i>--><![CDATA[<u>]]>')}</a>`, null],
    ['HTML paragraphs never closed', 'html', `<body>${times(3000, '<p>text')}`, null],
    ['HTML list items and table cells never closed', 'html', `<ul>${times(3000, '<li>a')}</ul><table>${times(3000, '<tr><td>a<td>b')}</table>`, null],
    ['HTML ignores the slash of its own elements', 'html', times(MAX_DEPTH + 1, '<div/>'), DEEP],
    ['the slash closes foreign elements', 'html', `<svg>${times(3000, '<rect/>')}</svg>`, null],
    ['a block opening inside a paragraph closes only the paragraph', 'html', times(MAX_DEPTH + 1, '<p><div>'), DEEP],
    ['script text is not markup', 'html', `<script>${times(3000, 'if (i<n) ')}</script><p>`, null],
    ['unclosed formatting elements', 'html', times(MAX_DEPTH + 1, '<font size="2">x'), DEEP],
  ])('%s', (_, mode, text, problem) => {
    expect(markupProblem(text, mode)).toBe(problem);
  });
});
