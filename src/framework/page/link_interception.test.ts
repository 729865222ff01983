// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { capturePosts, install } from './load.ts';

let posts: ReturnType<typeof capturePosts>;

beforeAll(() => {
  posts = capturePosts();
  install({ linkInterception: true });
  // Registered after the interception: keeps jsdom from trying to navigate.
  window.addEventListener('click', (event) => event.preventDefault());
});

beforeEach(() => {
  posts.posted.length = 0;
  document.body.innerHTML = '';
});

function link(href: string | null, target = ''): HTMLAnchorElement {
  const a = document.createElement('a');
  if (href !== null) a.setAttribute('href', href);
  if (target) a.target = target;
  a.textContent = 'link';
  document.body.append(a);
  return a;
}

function click(node: Element, init: MouseEventInit = {}): MouseEvent {
  const event = new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0, ...init });
  node.dispatchEvent(event);
  return event;
}

function opened(): string[] {
  return posts.messages().map((message) => {
    expect(message.cmd).toBe('opener:open_url');
    return (message.payload as { url: string }).url;
  });
}

describe('link interception', () => {
  test('new-tab links to outside addresses go to the URL opener', () => {
    for (const href of ['https://example.com/a', 'http://example.com/', 'mailto:a@example.com', 'tel:+123']) {
      click(link(href, '_blank'));
    }
    expect(opened()).toEqual(['https://example.com/a', 'http://example.com/', 'mailto:a@example.com', 'tel:+123']);
  });

  test('Ctrl or Shift make any such link a new-tab link', () => {
    click(link('https://example.com/ctrl'), { ctrlKey: true });
    click(link('https://example.com/shift'), { shiftKey: true });
    click(link('https://example.com/plain'));
    expect(opened()).toEqual(['https://example.com/ctrl', 'https://example.com/shift']);
  });

  test('clicks the page keeps: Meta, Alt, other buttons, cancelled, other protocols, no address', () => {
    click(link('https://example.com/', '_blank'), { altKey: true });
    click(link('https://example.com/', '_blank'), { metaKey: true });
    click(link('https://example.com/', '_blank'), { button: 1 });
    const cancelled = link('https://example.com/', '_blank');
    cancelled.addEventListener('click', (event) => event.preventDefault());
    click(cancelled);
    click(link('file:///etc/passwd', '_blank'));
    click(link('javascript:void(0)', '_blank'));
    click(link(null, '_blank'));
    expect(posts.posted).toEqual([]);
  });

  test('the nearest link on the composed path counts, also across a shadow root', () => {
    const a = link('https://example.com/inner', '_blank');
    const span = document.createElement('span');
    a.replaceChildren(span);
    click(span);
    const host = document.createElement('div');
    document.body.append(host);
    const shadow = host.attachShadow({ mode: 'open' });
    const inner = document.createElement('a');
    inner.href = 'https://example.com/shadow';
    inner.target = '_blank';
    shadow.append(inner);
    click(inner);
    expect(opened()).toEqual(['https://example.com/inner', 'https://example.com/shadow']);
  });

  test('an intercepted click is cancelled in the page', () => {
    const event = click(link('https://example.com/', '_blank'));
    expect(event.defaultPrevented).toBe(true);
  });
});
