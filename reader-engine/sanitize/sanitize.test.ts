// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { BOOK_POLICY, hasPolicyFirst, isSanitizedMarkup, sanitizeBookMarkup, sanitizeCSS, sanitizedBookDocument, sanitizedXhtmlDocument } from './index.ts';

const XHTML = 'application/xhtml+xml';
const page = (body: string, head = '') =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>t</title>${head}</head><body>${body}</body></html>`;

function clean(body: string, head = '', type = XHTML) {
  const out = sanitizeBookMarkup(type === XHTML ? page(body, head) : `<html><head>${head}</head><body>${body}</body></html>`, type);
  return { ...out, doc: new DOMParser().parseFromString(out.markup, out.type) };
}

describe('removes what a book must not do', () => {
  test.each([
    ['inline script', '<script>alert(1)</script><p>x</p>', 'script'],
    ['external script', '<script src="evil.js"></script>', 'script'],
    ['iframe', '<iframe src="https://remote.invalid/"></iframe>', 'iframe'],
    ['srcdoc iframe', '<iframe srcdoc="&lt;script&gt;x&lt;/script&gt;"></iframe>', 'iframe'],
    ['object', '<object data="x.swf"><param name="a" value="b"/></object>', 'object, param'],
    ['embed', '<embed src="x.swf"/>', 'embed'],
    ['frameset pieces', '<frame src="x.html"/>', 'frame'],
    ['portal', '<portal src="https://remote.invalid/"></portal>', 'portal'],
    ['form controls', '<form action="https://remote.invalid/"><input name="q"/><button>go</button><textarea>t</textarea><select><option>1</option></select></form>', 'form, input, button, textarea, select, option'],
    ['svg script', '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>', 'script'],
    ['svg animation that sets attributes', '<svg xmlns="http://www.w3.org/2000/svg"><a><set attributeName="href" to="javascript:x"/><animate attributeName="href"/></a></svg>', 'set, animate'],
  ])('%s', (_, body, selector) => {
    const { doc } = clean(body);
    for (const name of selector.split(', ')) expect(doc.getElementsByTagNameNS('*', name).length, name).toBe(0);
  });

  test.each([
    ['meta refresh', '<meta http-equiv="refresh" content="0; url=https://remote.invalid/"/>', 'meta[http-equiv="refresh"]'],
    ['base', '<base href="https://remote.invalid/"/>', 'base'],
    ['remote stylesheet', '<link rel="stylesheet" href="https://remote.invalid/a.css"/>', 'link'],
    ['preconnect', '<link rel="preconnect" href="https://remote.invalid"/>', 'link'],
  ])('%s in the head', (_, head, selector) => {
    const { doc } = clean('<p>x</p>', head);
    expect(doc.querySelector(selector)).toBeNull();
  });

  test('event handlers, javascript: and remote resources', () => {
    const { doc } = clean(
      `<p id="p" onclick="x()" ONMOUSEOVER="y()">t</p>
       <a id="js" href="javascript:x()">a</a><a id="js2" href=" java&#9;script:x()">b</a><a id="data" href="data:text/html,x">c</a>
       <img id="remote" src="https://remote.invalid/i.png" onerror="x()"/><img id="rel" src="//remote.invalid/i.png"/>
       <video id="v" poster="http://remote.invalid/p.png" src="https://remote.invalid/v.mp4"></video>
       <svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" onload="x()"><image id="si" xlink:href="https://remote.invalid/s.png"/><a id="sa" xlink:href="javascript:x()"><text>t</text></a></svg>`,
    );
    expect(doc.getElementById('p')!.attributes.length).toBe(1);
    for (const id of ['js', 'js2', 'data']) expect(doc.getElementById(id)!.hasAttribute('href'), id).toBe(false);
    expect(doc.getElementById('remote')!.hasAttribute('src')).toBe(false);
    expect(doc.getElementById('remote')!.hasAttribute('onerror')).toBe(false);
    expect(doc.getElementById('rel')!.hasAttribute('src')).toBe(false);
    expect(doc.getElementById('v')!.attributes.length).toBe(1);
    expect(doc.querySelector('svg')!.hasAttribute('onload')).toBe(false);
    expect(doc.getElementById('si')!.attributes.length).toBe(1);
    expect(doc.getElementById('sa')!.attributes.length).toBe(1);
  });

  test('attributes that move references or shadow the document', () => {
    const { doc } = clean('<div id="d" xml:base="https://remote.invalid/"><img id="i" name="createRange" src="a.png"/><img id="j" name="figure1"/></div>');
    expect(doc.getElementById('d')!.attributes.length).toBe(1);
    expect(doc.getElementById('i')!.hasAttribute('name')).toBe(false);
    expect(doc.getElementById('j')!.getAttribute('name')).toBe('figure1');
  });
});

describe('keeps what a book needs', () => {
  test('in-book, blob: and data:image references; web and mail links', () => {
    const { doc } = clean(
      `<p id="p" class="c" epub:type="chapter" lang="fr" dir="rtl" data-x="1" aria-label="l">t</p>
       <img id="a" src="../images/a.png" alt="a"/><img id="b" src="blob:https://app/1"/><img id="c" src="data:image/png;base64,AAAA"/>
       <a id="l1" href="ch2.xhtml#x">1</a><a id="l2" href="https://example.invalid/">2</a><a id="l3" href="mailto:a@example.invalid">3</a><a id="l4" href="#n1">4</a>
       <svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10"><image id="si" xlink:href="blob:https://app/2" width="10"/><rect id="r" fill="url(#g)" width="5"/></svg>`,
      '<link rel="stylesheet" href="blob:https://app/3"/><meta name="viewport" content="width=600, height=800"/>',
    );
    const p = doc.getElementById('p')!;
    expect([p.className, p.getAttributeNS('http://www.idpf.org/2007/ops', 'type'), p.getAttribute('lang'), p.getAttribute('dir'), p.dataset.x]).toEqual(['c', 'chapter', 'fr', 'rtl', '1']);
    expect(['a', 'b', 'c'].map((id) => doc.getElementById(id)!.getAttribute('src'))).toEqual(['../images/a.png', 'blob:https://app/1', 'data:image/png;base64,AAAA']);
    expect(['l1', 'l2', 'l3', 'l4'].map((id) => doc.getElementById(id)!.getAttribute('href'))).toEqual(['ch2.xhtml#x', 'https://example.invalid/', 'mailto:a@example.invalid', '#n1']);
    expect(doc.getElementById('si')!.getAttributeNS('http://www.w3.org/1999/xlink', 'href')).toBe('blob:https://app/2');
    expect(doc.getElementById('r')!.getAttribute('fill')).toBe('url(#g)');
    expect(doc.querySelector('link')!.getAttribute('href')).toBe('blob:https://app/3');
    expect(doc.querySelector('meta[name="viewport"]')).not.toBeNull();
  });

  test('text and structure survive, so positions in the book stay put', () => {
    const { doc } = clean('<div><p>one <em>two</em> three</p><custom-el>kept text</custom-el></div>');
    expect(doc.body.textContent).toBe('one two threekept text');
  });
});

describe('styles', () => {
  test.each([
    ['@import url("https://remote.invalid/a.css"); p { color: red }', ' p { color: red }'],
    ["@import 'https://remote.invalid/a.css';", ''],
    ['@import "blob:https://app/1";', '@import "blob:https://app/1";'],
    ['p { background: url(https://remote.invalid/a.png) }', 'p { background: none }'],
    ["p { background: url('//remote.invalid/a.png') }", 'p { background: none }'],
    ['p { background: url(../images/a.png) }', 'p { background: url(../images/a.png) }'],
    ['p { background: url("data:image/png;base64,AA") }', 'p { background: url("data:image/png;base64,AA") }'],
    ['@font-face { src: url(https://remote.invalid/f.woff) }', '@font-face { src: none }'],
    ['@namespace url(http://www.w3.org/1999/xhtml);', '@namespace url(http://www.w3.org/1999/xhtml);'],
    ['p { background: \\75 rl(https://remote.invalid/a.png) }', 'p { background: none }'],
    ['p { background: image-set("https://remote.invalid/a.png" 1x) }', 'p { background: none-set("https://remote.invalid/a.png" 1x) }'],
    // forms a pattern match let through
    ['p { background: url(https://remote.invalid/a.png', 'p { background: none'],
    ['p { background: url("https://remote.invalid/a.png', 'p { background: none'],
    ['@import"https://remote.invalid/a.css";p{}', 'p{}'],
    ["@import'//remote.invalid/a.css'", ''],
    ['@import/**/"https://remote.invalid/a.css";', ''],
    ['@import /* x */ url(https://remote.invalid/a.css) screen;', ''],
    ['@\\69mport "https://remote.invalid/a.css";', ''],
    ['p { background: URL( "https://remote.invalid/a.png" ) }', 'p { background: none }'],
    ['p { background: u\\rl(https://remote.invalid/a.png) }', 'p { background: none }'],
    ['@font-face { src: src("https://remote.invalid/f.woff") }', '@font-face { src: none }'],
    ['p { background: image-set(url(https://remote.invalid/a.png) 1x) }', 'p { background: image-set(none 1x) }'],
    ['p { content: "url(https://remote.invalid/a.png)" }', 'p { content: "url(https://remote.invalid/a.png)" }'],
  ])('%s', (css, expected) => {
    expect(sanitizeCSS(css)).toBe(expected);
  });

  test('style elements and attributes are cleaned', () => {
    const { doc } = clean('<p id="p" style="background: url(https://remote.invalid/x.png)">t</p>', '<style>p { background: url(https://remote.invalid/y.png) }</style>');
    expect(doc.getElementById('p')!.getAttribute('style')).toBe('background: none');
    expect(doc.querySelector('style')!.textContent).toBe('p { background: none }');
  });
});

describe('the page', () => {
  test.each([XHTML, 'text/html'])('%s starts its head with the book policy', (type) => {
    const { doc, markup } = clean('<p>t</p>', '<meta http-equiv="Content-Security-Policy" content="default-src *"/>', type);
    const first = doc.head.firstElementChild!;
    expect([first.getAttribute('http-equiv'), first.getAttribute('content')]).toEqual(['Content-Security-Policy', BOOK_POLICY]);
    expect(doc.querySelectorAll('meta[http-equiv]').length).toBe(1);
    expect(hasPolicyFirst(doc)).toBe(true);
    expect(isSanitizedMarkup(markup)).toBe(true);
  });

  test('an SVG section is wrapped in an XHTML page holding the SVG inline', () => {
    const out = sanitizeBookMarkup('<svg xmlns="http://www.w3.org/2000/svg" onload="x()"><title>Pic</title><script>x()</script><rect width="1"/></svg>', 'image/svg+xml');
    expect(out.type).toBe(XHTML);
    const doc = new DOMParser().parseFromString(out.markup, out.type);
    expect(doc.documentElement.localName).toBe('html');
    expect(hasPolicyFirst(doc)).toBe(true);
    const svg = doc.body.firstElementChild!;
    expect([svg.localName, svg.namespaceURI, svg.hasAttribute('onload')]).toEqual(['svg', 'http://www.w3.org/2000/svg', false]);
    expect(doc.getElementsByTagNameNS('*', 'script').length).toBe(0);
  });

  test('XHTML that does not parse comes back as HTML', () => {
    const out = sanitizeBookMarkup(page('<p>salt & pepper<script>x()</script></p>'), XHTML);
    expect(out.type).toBe('text/html');
    expect(out.markup).toContain('salt &amp; pepper');
    expect(out.markup).not.toContain('<script');
  });

  test('markup it did not produce is not taken for sanitised', () => {
    const { markup } = clean('<p>t</p>');
    expect(isSanitizedMarkup(markup.replace('<p>t</p>', '<p>t</p><script>x()</script>'))).toBe(false);
    expect(isSanitizedMarkup(page('<p>t</p>', `<meta http-equiv="Content-Security-Policy" content="${BOOK_POLICY}"/>`))).toBe(false);
    const plain = new DOMParser().parseFromString(page('<p>t</p>'), XHTML);
    expect(hasPolicyFirst(plain)).toBe(false);
  });
});

describe('what hostile books got through before', () => {
  test.each([XHTML, 'text/html'])('%s: no charset or content-type meta, and no C0 controls but tab, LF, FF and CR', (type) => {
    const { markup, doc } = clean(
      '<p id="p" title="a\u001b$Bb\u0001c\td">x\u001b(By\u000cz\r</p><p>1\u0001\u001f2</p>',
      '<meta charset="ISO-2022-JP"/><meta http-equiv="Content-Type" content="text/html; charset=ISO-2022-JP"/><style>p{color:red}\u001b(B</style>',
      type,
    );
    expect(doc.querySelectorAll('meta').length).toBe(1);
    expect(markup).not.toMatch(/[\u0000-\u0008\u000b\u000e-\u001f]/);
    expect(doc.getElementById('p')!.getAttribute('title')).toBe('a$Bbc\td');
    expect(doc.querySelector('style')!.textContent).toBe('p{color:red}(B');
  });

  test('only style sheet instructions naming CSS in the book stay, written anew', () => {
    const out = sanitizeBookMarkup(
      `<?xml version="1.0"?><?xml-stylesheet type="text/xsl" href="#s"?><?xml-stylesheet type="text/css" href="a.css"?><?xml-stylesheet type="text/css" href="https://remote.invalid/b.css"?><?xml-stylesheet href="c.css" alternate="yes" type="text/css" media="screen"?>` +
        page('<div xml:id="s" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xsl:version="1.0"><p>t</p></div>').replace(/^<\?xml[^>]*>/, ''),
      XHTML,
    );
    expect(out.markup.match(/<\?xml-stylesheet[^>]*>/g)).toEqual(['<?xml-stylesheet type="text/css" href="a.css"?>', '<?xml-stylesheet type="text/css" href="c.css" media="screen"?>']);
    const div = new DOMParser().parseFromString(out.markup, out.type).querySelector('div')!;
    expect(div.attributes.length).toBe(0);
  });

  test.each([XHTML, 'text/html'])('%s: attributes of namespaces the readers do not use go', (type) => {
    const { doc } = clean(
      `<p id="p" xml:lang="fr" epub:type="noteref" xml:base="https://remote.invalid/" xmlns:f="urn:x" f:a="1" xsl:version="1.0" ssml:ph="t">t</p>
       <svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><a id="a" xlink:href="ch2.xhtml" xlink:title="two" xlink:actuate="onLoad"><text>x</text></a></svg>`.replace(
        'ssml:ph',
        type === XHTML ? 'xmlns:ssml="http://www.w3.org/2001/10/synthesis" ssml:ph' : 'ssml:ph',
      ).replace('xsl:version="1.0"', type === XHTML ? '' : 'xsl:version="1.0"'),
      '',
      type,
    );
    // the serialiser may pick its own prefixes
    const named = (el: Element) => Array.from(el.attributes).filter((a) => a.namespaceURI !== 'http://www.w3.org/2000/xmlns/').map((a) => (a.namespaceURI ? `${a.namespaceURI} ${a.localName}` : a.name)).sort();
    const ns = (name: string) => (type === XHTML ? { epub: 'http://www.idpf.org/2007/ops type', ssml: 'http://www.w3.org/2001/10/synthesis ph', xml: 'http://www.w3.org/XML/1998/namespace lang' }[name]! : `${name}:${{ epub: 'type', ssml: 'ph', xml: 'lang' }[name]}`);
    expect(named(doc.getElementById('p')!)).toEqual([ns('epub'), ns('ssml'), ns('xml'), 'id'].sort());
    const a = doc.getElementById('a')!;
    expect(named(a).map((n) => n.split(/[ :]/).at(-1)).sort()).toEqual(['href', 'id', 'title']);
  });

  test('a link to a blob: document goes; a blob: resource stays', () => {
    const { doc } = clean('<a id="a" href="blob:https://app/1">x</a><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><a id="s" xlink:href="blob:https://app/2"><text>y</text></a></svg><img id="i" src="blob:https://app/3"/>');
    expect(doc.getElementById('a')!.hasAttribute('href')).toBe(false);
    expect(doc.getElementById('s')!.attributes.length).toBe(1);
    expect(doc.getElementById('i')!.getAttribute('src')).toBe('blob:https://app/3');
  });

  test('entity declarations and runaway nesting are refused before parsing', () => {
    const laughs = `<?xml version="1.0"?><!DOCTYPE html [<!ENTITY a "ha"><!ENTITY b "&a;&a;&a;&a;">]><html xmlns="http://www.w3.org/1999/xhtml"><body>&b;</body></html>`;
    expect(() => sanitizeBookMarkup(laughs, XHTML)).toThrow('Invalid document: the markup has entity declarations in its document type');
    expect(() => sanitizeBookMarkup(page('<div>'.repeat(1001) + '</div>'.repeat(1001)), XHTML)).toThrow(/deeper than 1,000 levels/);
  });

  // 700 levels parsed, cleaned and serialised in jsdom: seconds of work on a busy machine.
  test('markup deeper than the output keeps gives up its elements below, never its text', { timeout: 30_000 }, () => {
    const { doc } = clean('<div>'.repeat(700) + '<p id="deep">deep <b>text</b></p>' + '</div>'.repeat(700));
    let depth = 0;
    for (let el: Element | null = doc.body.querySelector('div'); el; el = el.firstElementChild) depth++;
    expect(depth).toBeLessThan(512);
    expect(doc.getElementById('deep')).toBeNull();
    expect(doc.body.textContent).toBe('deep text');
  });
});

describe('the reading document built from a parsed source', () => {
  // What reading sees: the tree, and where its text nodes start and end.
  const shape = (doc: Document) => {
    const texts: string[] = [];
    const walker = doc.createTreeWalker(doc.documentElement, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n.nodeValue!);
    return { tree: new XMLSerializer().serializeToString(doc.documentElement), texts };
  };

  test.each([
    ['plain text and inline elements', '<h2 id="h">Section 1</h2><p>one <em>two</em> three</p>'],
    ['comments and CDATA between text', '<p>a<!-- note -->b<![CDATA[ <c> ]]>d</p>'],
    ['dropped and unwrapped elements', '<p>a<script>x</script>b<custom>c<i>d</i></custom><button>e</button>f</p>'],
    ['foreign content', '<svg xmlns="http://www.w3.org/2000/svg"><text>t</text><foo>x</foo></svg><math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math>'],
    ['namespaced and dropped attributes', '<p epub:type="note" xml:lang="fr" onclick="x()" data-a="1" id="p1" style="color:red">x</p>'],
    ['tabs and line feeds in text', '<p>a\tb\n c</p>'],
  ])('%s: the same tree as the markup read back', (_, body) => {
    const source = new DOMParser().parseFromString(page(body), XHTML);
    const fast = sanitizedXhtmlDocument(source);
    expect(fast).not.toBeNull();
    expect(shape(fast!)).toEqual(shape(sanitizedBookDocument(new XMLSerializer().serializeToString(source), XHTML)));
  });

  test.each([
    ['a carriage return in text', '<p>a&#13;b</p>'],
    ['a line feed in an attribute value', '<p title="a&#10;b">x</p>'],
  ])('%s is left to the markup', (_, body) => {
    expect(sanitizedXhtmlDocument(new DOMParser().parseFromString(page(body), XHTML))).toBeNull();
  });
});
