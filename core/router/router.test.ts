// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeShell, type FakeShell } from '@/core/bridge/testing';
import { classifyRoute, installLinkInterception, navigate, ROUTE_LOADING_EVENT, startRouteLoading } from './index.ts';
import { goToSignIn, openReader } from './pages.ts';
import { router } from './hooks.ts';

describe('classifyRoute', () => {
  test.each([
    ['/', '/', false],
    ['/library/', '/library', true],
    ['/library/notes', '/library/notes', true],
    ['/library/unknown', '/', true],
    ['/auth', '/auth', false],
    ['/auth/callback/x', '/auth', false],
    ['/authx', '/', false],
    ['/s/abc', 'share', false],
    ['/s/abc/def', '/', false],
    ['/s/', '/', false],
    ['/nope', '/', false],
    ['/reader', '/reader', false],
  ])('%s is page %s', (path, page, library) => {
    expect(classifyRoute(path)).toMatchObject({ page, usesLibraryLayout: library });
  });
});

describe('navigation', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = createFakeShell();
    shell.install(window);
    window.history.replaceState(null, '', '/library');
  });
  afterEach(() => shell.uninstall());

  test('an internal href changes the history and tells the router', () => {
    const heard = vi.fn();
    window.addEventListener('folivox:navigation', heard);
    navigate('/reader?ids=1#top');
    expect(window.location.pathname + window.location.search + window.location.hash).toBe('/reader?ids=1#top');
    navigate('/library', true);
    expect(heard).toHaveBeenCalledTimes(2);
    window.removeEventListener('folivox:navigation', heard);
  });

  test.each([
    'https://example.com/page',
    `http://user:pw@${window.location.host}/library`,
    'mailto:someone@example.com',
  ])('%s goes to the system browser and the page stays', async (href) => {
    navigate(href);
    expect(window.location.pathname).toBe('/library');
    await vi.waitFor(() => expect(shell.callsOf('opener:open_url')).toHaveLength(1));
    expect(shell.callsOf('opener:open_url')[0]!.payload.url).toBe(new URL(href).href);
  });

  test('link interception takes plain clicks on internal links only', () => {
    const remove = installLinkInterception();
    const click = (attrs: Record<string, string>, init: MouseEventInit = {}) => {
      const link = document.createElement('a');
      for (const [key, value] of Object.entries(attrs)) link.setAttribute(key, value);
      document.body.appendChild(link);
      const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
      link.dispatchEvent(event);
      link.remove();
      return event.defaultPrevented;
    };
    expect(click({ href: '/library/notes' })).toBe(true);
    expect(window.location.pathname).toBe('/library/notes');
    expect(click({ href: '/reader', target: '_blank' })).toBe(false);
    expect(click({ href: '/reader' }, { ctrlKey: true })).toBe(false);
    expect(click({ href: '/reader', download: '' })).toBe(false);
    expect(click({ href: 'https://example.com/' })).toBe(false);
    expect(window.location.pathname).toBe('/library/notes');
    remove();
    expect(click({ href: '/reader' })).toBe(false);
  });
});

describe('route loading announcements', () => {
  const announced = vi.fn();
  beforeEach(() => {
    announced.mockReset();
    window.addEventListener(ROUTE_LOADING_EVENT, announced);
  });
  afterEach(() => window.removeEventListener(ROUTE_LOADING_EVENT, announced));

  test.each([
    ['/library', '/library/notes', 0],
    ['/library', '/library', 0],
    ['/library', '/reader?ids=1', 1],
    ['/reader', '/library', 1],
    ['/library?a=1', '/library?a=2', 0],
  ])('from %s to %s announces %i times', (from, to, times) => {
    window.history.replaceState(null, '', from);
    startRouteLoading(to);
    expect(announced).toHaveBeenCalledTimes(times);
  });

  test('page helpers announce and build their addresses', () => {
    window.history.replaceState(null, '', '/library?tab=2');
    const push = vi.spyOn(router, 'push').mockImplementation(() => {});
    expect(openReader(router, 'a b', { page: '3' })).toBe('/reader?ids=a%20b&page=3');
    expect(goToSignIn(router)).toBe('/auth?redirect=%2Flibrary%3Ftab%3D2');
    window.history.replaceState(null, '', '/auth');
    expect(goToSignIn(router)).toBe('/');
    expect(announced).toHaveBeenCalledTimes(3);
    push.mockRestore();
  });
});
