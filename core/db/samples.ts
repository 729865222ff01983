// The built-in sample books: never synced, never on the shelf. Recognised by
// id and file digest only, so a reader's own copy of a classic stays theirs.
const SAMPLE_KEYS = new Set([
  '162aa322-3e3c-4644-b25a-5014f4a761f5',
  '2b1c13bbebfb8f7caad0ae4c369d277e',
  '31ce8cf7-dc6e-451d-add9-8c66584b6866',
  'ab21a0c5df705ca2413a72e20b78ad0c',
  '89ace1d0-d83f-49ef-8334-b879eede1ef3',
  '5451b6c026dd0732d57301d951214941',
  'd3c2ef17-1221-49ba-b901-3bd4fadacba4',
  '81b095457b0b850c5cf3f421651ed430',
  '884bf84c-ed05-4cd8-aa55-fbd7f90bd067',
  'bb14377b19a4e58d7d9dd51a4175af88',
]);

const KEY_FIELDS = ['bookId', 'hash', 'sourceFileMd5', 'sourceBookId'] as const;

function normalized(value: unknown): string {
  return typeof value === 'string' ? value.normalize('NFKC').trim().toLowerCase() : '';
}

export function isSampleBook(record: Partial<Record<(typeof KEY_FIELDS)[number], unknown>> | null | undefined): boolean {
  if (!record) return false;
  return KEY_FIELDS.some((field) => SAMPLE_KEYS.has(normalized(record[field])));
}
