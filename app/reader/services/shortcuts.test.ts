import { describe, expect, test } from 'vitest';
import { isSearchableQuery } from './search.ts';
import { keyDecision, shortcutActionOf, shortcutTableOf } from './shortcuts.ts';

describe('key presses', () => {
  test.each([
    ['a page key outside fields turns the page', { key: 'ArrowRight' }, 'none', true, false],
    ['Backspace outside fields is consumed', { key: 'Backspace' }, 'none', true, true],
    ['typing in a field is left alone', { key: 'ArrowRight' }, 'field', false, false],
    ['Backspace in a field keeps deleting', { key: 'Backspace' }, 'field', false, false],
    ['typing in the note editor turns no page', { key: ' ' }, 'note-editor', false, false],
    ['Ctrl+Enter passes from the note editor', { key: 'Enter', ctrlKey: true }, 'note-editor', true, false],
    ['Escape passes from the note editor', { key: 'Escape' }, 'note-editor', true, false],
    ['a plain Enter stays in the note editor', { key: 'Enter' }, 'note-editor', false, false],
  ] as const)('%s', (_, press, focus, handle, consume) => {
    expect(keyDecision(press, focus)).toEqual({ handle, consume });
  });

  test.each([
    [{ key: 'ArrowLeft' }, 'onGoLeft'],
    [{ key: ' ' }, 'onTogglePlayOrPage'],
    [{ key: 'ArrowLeft', shiftKey: true }, null],
    [{ key: 'x' }, null],
  ])('%j is %s', (press, action) => expect(shortcutActionOf(press)).toBe(action));

  test('a stored table with modifiers replaces a default', () => {
    const table = shortcutTableOf({ onGoRight: ['ctrl+l', 'shift+ArrowRight'], onGoLeft: 'bad' });
    expect(shortcutActionOf({ key: 'L', ctrlKey: true }, table)).toBe('onGoRight');
    expect(shortcutActionOf({ key: 'ArrowRight', shiftKey: true }, table)).toBe('onGoRight');
    expect(shortcutActionOf({ key: 'ArrowRight' }, table)).toBeNull();
    expect(shortcutActionOf({ key: 'ArrowLeft' }, table)).toBe('onGoLeft');
  });
});

test.each([
  ['a', false],
  ['ab', true],
  ['中', true],
  ['カ', true],
  [' a ', false],
])('search query %j runs: %s', (query, runs) => expect(isSearchableQuery(query)).toBe(runs));
