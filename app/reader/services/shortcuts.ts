// Reader shortcuts: which key presses the reader takes, and which it leaves to
// the field the reader is typing in.
export type ShortcutAction = 'onGoLeft' | 'onGoRight' | 'onGoNext' | 'onGoPrev' | 'onTogglePlayOrPage';
export type ShortcutTable = Record<ShortcutAction, string[]>;

export const DEFAULT_SHORTCUTS: ShortcutTable = {
  onGoLeft: ['ArrowLeft'],
  onGoRight: ['ArrowRight'],
  onGoNext: ['ArrowDown'],
  onGoPrev: ['ArrowUp'],
  onTogglePlayOrPage: [' '],
};

export interface KeyPress {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

/** Where the focus is when the key arrives. */
export type FocusKind = 'none' | 'field' | 'note-editor';

export function focusKindOf(element: Element | null | undefined): FocusKind {
  if (!element) return 'none';
  const tag = element.tagName.toLowerCase();
  if (tag === 'textarea' && element.classList.contains('note-editor')) return 'note-editor';
  if (tag === 'input' || tag === 'textarea' || (element as HTMLElement).isContentEditable) return 'field';
  return 'none';
}

const MODIFIERS: Record<string, keyof KeyPress> = { ctrl: 'ctrlKey', alt: 'altKey', opt: 'altKey', meta: 'metaKey', cmd: 'metaKey', shift: 'shiftKey' };

function matches(shortcut: string, press: KeyPress): boolean {
  // " " is the space key itself, not a separator
  const parts = shortcut === ' ' ? [' '] : shortcut.toLowerCase().split('+');
  const wanted = new Set<keyof KeyPress>();
  let key = '';
  for (const part of parts) {
    const modifier = MODIFIERS[part];
    if (modifier) wanted.add(modifier);
    else key = part;
  }
  for (const modifier of ['ctrlKey', 'altKey', 'metaKey', 'shiftKey'] as const) if (!!press[modifier] !== wanted.has(modifier)) return false;
  return key === press.key.toLowerCase();
}

// Keys that keep their meaning whatever the table says: a whole page each.
const PAGE_KEYS: Record<string, 'next' | 'prev'> = { PageDown: 'next', PageUp: 'prev' };

/** Page Down and Page Up without modifiers: a whole page forward or back. */
export function pageKeyOf(press: KeyPress): 'next' | 'prev' | null {
  if (press.ctrlKey || press.altKey || press.metaKey || press.shiftKey) return null;
  return PAGE_KEYS[press.key] ?? null;
}

export function shortcutActionOf(press: KeyPress, table: ShortcutTable = DEFAULT_SHORTCUTS): ShortcutAction | null {
  for (const [action, shortcuts] of Object.entries(table) as [ShortcutAction, string[]][]) {
    if (shortcuts.some((s) => matches(s, press))) return action;
  }
  return null;
}

export interface KeyDecision {
  /** The shortcut handler sees the key. */
  handle: boolean;
  /** Its default is prevented even though no shortcut may match. */
  consume: boolean;
}

export function keyDecision(press: KeyPress, focus: FocusKind): KeyDecision {
  if (focus === 'note-editor') {
    const passes = (press.key === 'Enter' && !!press.ctrlKey) || press.key === 'Escape';
    return { handle: passes, consume: false };
  }
  // inside a text field Backspace keeps deleting
  if (focus === 'field') return { handle: false, consume: false };
  return { handle: true, consume: press.key === 'Backspace' };
}

/** A stored table over the defaults; anything unreadable keeps the default. */
export function shortcutTableOf(stored: unknown): ShortcutTable {
  const table = { ...DEFAULT_SHORTCUTS };
  if (!stored || typeof stored !== 'object') return table;
  for (const action of Object.keys(table) as ShortcutAction[]) {
    const value = (stored as Record<string, unknown>)[action];
    if (Array.isArray(value) && value.every((v) => typeof v === 'string')) table[action] = value as string[];
  }
  return table;
}
