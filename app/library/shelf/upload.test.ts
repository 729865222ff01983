import { describe, expect, test } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { transferMark } from './upload.ts';

const NOW = 100_000;
const book = (patch: Partial<ShelfBook>) => ({ hash: 'h', title: 't', ...patch }) as ShelfBook;

describe('the transfer mark of a card', () => {
  test.each([
    ['uploading', book({}), 40, true, 'uploading'],
    ['done at 100', book({}), 100, true, 'done'],
    ['failed at -1', book({ bookId: 'b' }), -1, true, 'failed'],
    ['nothing known, a book with an id', book({ bookId: 'b', uploadedAt: 1, createdAt: 1 }), undefined, true, null],
    ['nothing known, no id, uploaded, older than 10 s', book({ uploadedAt: 1, createdAt: NOW - 10_001 }), undefined, true, 'failed'],
    ['the same, created just now', book({ uploadedAt: 1, createdAt: NOW - 5_000 }), undefined, true, null],
    ['the same, for a guest', book({ uploadedAt: 1, createdAt: 1 }), undefined, false, null],
    ['the same, never uploaded', book({ createdAt: 1 }), undefined, true, null],
  ] as const)('%s', (_label, b, percent, signedIn, mark) => expect(transferMark(b, percent, signedIn, NOW)).toBe(mark));
});
