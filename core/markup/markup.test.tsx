// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { cachedAnswerBlock, clearAnswerBlockCache, MAX_MARKUP_CHARS, MAX_MARKUP_DEPTH, renderAnswerMarkup, renderDescriptionMarkup, safeHttpUrl } from './index.ts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement | null = null;

function mount(nodes: React.ReactNode): HTMLElement {
  host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<>{nodes}</>));
  return host;
}

afterEach(() => {
  host?.remove();
  host = null;
  delete (window as { pwned?: unknown }).pwned;
});

describe('answer markup', () => {
  test.each([
    ['script', '<script>window.pwned = 1</script>ok'],
    ['event handler', '<p onclick="window.pwned=1" onmouseover="window.pwned=1">ok</p>'],
    ['image onerror', '<img src="x" onerror="window.pwned=1">ok'],
    ['remote image', '![x](https://tracker.example/p.png)ok'],
    ['svg onload', '<svg onload="window.pwned=1"><script>window.pwned=1</script></svg>ok'],
    ['iframe', '<iframe src="https://evil.example"></iframe>ok'],
    ['form', '<form action="https://evil.example"><input name="q"><button>go</button></form>ok'],
    ['style', '<style>body{display:none}</style>ok'],
    ['meta refresh', '<meta http-equiv="refresh" content="0;url=https://evil.example">ok'],
    ['template', '<template><img src=x onerror="window.pwned=1"></template>ok'],
  ])('%s is inert', (_name, source) => {
    const el = mount(renderAnswerMarkup(source));
    expect(el.textContent).toContain('ok');
    expect(el.querySelector('script, img, svg, iframe, form, input, button, style, meta, template')).toBeNull();
    expect(el.innerHTML).not.toMatch(/on\w+=/i);
    expect((window as { pwned?: unknown }).pwned).toBeUndefined();
  });

  test.each([
    ['javascript:', '[x](javascript:window.pwned=1)'],
    ['raw javascript:', '<a href="javascript:window.pwned=1">x</a>'],
    ['in-app path', '<a href="/reader?ids=1">x</a>'],
    ['relative', '<a href="settings">x</a>'],
    ['data:', '<a href="data:text/html,hi">x</a>'],
  ])('a %s link keeps its text only', (_name, source) => {
    const onLink = vi.fn();
    const el = mount(renderAnswerMarkup(source, { onLink }));
    expect(el.querySelector('a')).toBeNull();
    expect(el.textContent).toContain('x');
  });

  test('an https link opens through the handler and never navigates', () => {
    const onLink = vi.fn();
    const el = mount(renderAnswerMarkup('see <a href="https://example.org/a?b=1" target="_top" style="x">here</a>', { onLink }));
    const a = el.querySelector('a')!;
    expect([...a.attributes].map((attr) => attr.name).sort()).toEqual(['href', 'rel']);
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    act(() => void a.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(onLink).toHaveBeenCalledWith('https://example.org/a?b=1');
  });

  test('the citation span keeps its two attributes, other spans and attributes lose theirs', () => {
    const onCitation = vi.fn();
    const el = mount(
      renderAnswerMarkup('A<span data-source="source-ab12" class="source-index" style="color:red" title="t">1</span> <span data-source="x" class="source-index">2</span> <b id="i">b</b>', { onCitation }),
    );
    const spans = el.querySelectorAll('span');
    expect(spans[0]!.outerHTML).toBe('<span data-source="source-ab12" class="source-index">1</span>');
    expect(spans[1]!.attributes.length).toBe(0);
    expect(el.querySelector('b')!.attributes.length).toBe(0);
    act(() => spans[0]!.click());
    expect(onCitation).toHaveBeenCalledWith('ab12');
  });

  test('markdown formatting, breaks and unknown elements unwrapped', () => {
    const el = mount(renderAnswerMarkup('# T\n\n**bold**\nline\n\n- a\n- b\n\n<div><section>kept</section></div>'));
    expect(el.querySelector('h1')?.textContent).toBe('T');
    expect(el.querySelector('strong')?.textContent).toBe('bold');
    expect(el.querySelector('br')).not.toBeNull();
    expect(el.querySelectorAll('li')).toHaveLength(2);
    expect(el.querySelector('div, section')).toBeNull();
    expect(el.textContent).toContain('kept');
  });
});

// A thousand blocks and a 500 KB one through the parser: seconds on a loaded machine.
test('shared blocks are rendered once while recent, and the oldest give way', { timeout: 30_000 }, () => {
  clearAnswerBlockCache();
  const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
  try {
    const first = cachedAnswerBlock('block 0');
    expect(cachedAnswerBlock('block 0')).toBe(first);
    for (let i = 1; i <= 1000; i++) cachedAnswerBlock(`block ${i}`);
    const calls = parse.mock.calls.length;
    cachedAnswerBlock('block 1000');
    expect(parse.mock.calls.length).toBe(calls);
    expect(cachedAnswerBlock('block 0')).not.toBe(first);
    // A block beyond what the cache holds is past the rendering bound too: shown as text, never parsed.
    const huge = 'x'.repeat(500_000);
    expect(cachedAnswerBlock(huge)).not.toBe(cachedAnswerBlock(huge));
    expect(parse.mock.calls.length).toBe(calls + 1);
  } finally {
    parse.mockRestore();
    clearAnswerBlockCache();
  }
});

const nested = (depth: number, tag = 'i') => `<b>${`<${tag}>`.repeat(depth)}deep${`</${tag}>`.repeat(depth)}</b>`;

describe('markup past its bounds is shown as text, unparsed', () => {
  test.each([
    ['20,000 nested elements', nested(20_000), renderAnswerMarkup],
    ['nesting one past the bound', nested(MAX_MARKUP_DEPTH), renderAnswerMarkup],
    ['unclosed nesting under Markdown', `# Title\n\n${'<span>'.repeat(5000)}text`, renderAnswerMarkup],
    ['an answer past the length bound', `**x** ${'word '.repeat(MAX_MARKUP_CHARS / 5)}`, renderAnswerMarkup],
    ['a nested description', nested(20_000, 'span'), renderDescriptionMarkup],
  ])('%s', (_name, source, render) => {
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    try {
      const el = mount(render(source));
      expect(parse).not.toHaveBeenCalled();
      expect([...el.querySelectorAll('*')].every((e) => e.className === 'markup-plain' && e.childElementCount === 0)).toBe(true);
      expect(el.textContent).toBe(source);
    } finally {
      parse.mockRestore();
    }
  });

  test('nesting at the bound and citations still render as markup', () => {
    const cited = '<span data-source="source-ab12" class="source-index">1</span>'.repeat(200);
    const el = mount(renderAnswerMarkup(`${nested(MAX_MARKUP_DEPTH - 1)} ${cited}`));
    expect(el.querySelectorAll('i')).toHaveLength(MAX_MARKUP_DEPTH - 1);
    expect(el.querySelectorAll('span.source-index')).toHaveLength(200);
  });
});

describe('description markup', () => {
  test('keeps p, br and span without attributes', () => {
    const el = mount(renderDescriptionMarkup('<p class="x">A<br><b>B</b><span style="c">C</span><a href="https://e.org">D</a><img src=x></p>'));
    expect(el.innerHTML).toBe('<p>A<br>B<span>C</span>D</p>');
  });
});

test.each([
  ['https://a.org/x', 'https://a.org/x'],
  ['http://a.org', 'http://a.org/'],
  [' javascript:alert(1)', null],
  ['/reader', null],
  ['mailto:a@b.c', null],
  [null, null],
])('safeHttpUrl(%s)', (input, expected) => {
  expect(safeHttpUrl(input)).toBe(expected);
});
