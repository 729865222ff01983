// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { sanitizedXhtmlDocument, sanitizedXhtmlOutline } from '../sanitize/index.ts';
import { outlineText, readSectionText } from './section-text.ts';

const XHTML = 'application/xhtml+xml';
const page = (body: string, { bodyAttrs = '', rootAttrs = '', after = '' } = {}) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"${rootAttrs}><head><title>t</title><style>p{}</style></head>` +
  `<body${bodyAttrs}>${body}</body>${after}</html>`;

describe('the text of a section read from its outline', () => {
  test.each([
    ['plain text and inline elements', page('<h2 id="h">Section 1</h2><p>one <em id="e">two</em> three</p>')],
    ['comments and CDATA joining text', page('<p>a<!-- note -->b<![CDATA[ <c> ]]>d</p><!-- x --><p/>')],
    ['dropped and unwrapped elements between text', page('<p>a<script>x</script>b<custom>c<i>d</i></custom><button>e</button>f</p>')],
    ['style and empty elements counted, their text not read', page('<div><style>p{}</style><br/>x<span></span>y</div>')],
    ['foreign content', page('<svg xmlns="http://www.w3.org/2000/svg"><text id="t">t</text><foo>x</foo></svg><math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math>')],
    ['ids and languages', page('<p id="a b">x</p><p id="f(x)">z</p><p ID="upper">w</p>', { bodyAttrs: ' id="b" lang="fr"', rootAttrs: ' lang="de"' })],
    ['content after the body', page('<p>in</p>', { after: '<p id="late">out</p>' })],
    ['white space between elements', page('\n  <p>a</p>\n  <p>b</p>\n')],
    ['nesting past the output depth', page('<div>'.repeat(420) + '<p id="deep">deep <b>text</b></p>' + '</div>'.repeat(420))],
  ])('%s: what the built document reads', (_, markup) => {
    const source = () => new DOMParser().parseFromString(markup, XHTML);
    const outline = sanitizedXhtmlOutline(source(), markup);
    expect(outline).not.toBeNull();
    expect(outlineText(outline!)).toEqual(readSectionText(sanitizedXhtmlDocument(source())!));
  });

  test.each([
    ['a carriage return by reference', page('<p>a&#13;b</p>')],
    ['a line feed in an attribute', page('<p title="a&#xA;b">x</p>')],
    ['a declared entity', '<?xml version="1.0"?><!DOCTYPE html [<!ENTITY r "x">]>' + page('<p>&r;</p>').replace(/^<\?xml[^>]*>/, '')],
    ['a prefixed XHTML namespace', page('<p xmlns:h="http://www.w3.org/1999/xhtml" h:id="x">x</p>')],
  ])('%s leaves the section to its document', (_, markup) => {
    expect(sanitizedXhtmlOutline(new DOMParser().parseFromString(markup, XHTML), markup)).toBeNull();
  });
});
