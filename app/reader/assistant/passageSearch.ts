// Finding a cited passage in the book: the whole text, then with its blanks
// tidied, then cut clause by clause from the end.

export const SEARCH_TIMEOUT_MS = 128_000;

export class SearchTimeoutError extends Error {
  constructor(ms: number) {
    super(`Search operation timed out after ${ms}ms`);
    this.name = 'SearchTimeoutError';
  }
}

/** The first result's CFI for a query, '' when nothing is found. */
export type FirstResult = (query: string) => Promise<string>;

const PUNCTUATION = /[,.!?，。！？]/;
const LAST_PUNCTUATION = /[,.!?，。！？][^,.!?，。！？]*$/;

export const collapseBlanks = (text: string) => text.replace(/\s+/g, ' ').trim();
export const tightenPunctuation = (text: string) => text.replace(/\s*([,.!?，。！？])\s*/g, '$1');

function clauseCount(text: string): number {
  return text.split(new RegExp(PUNCTUATION, 'g')).filter((part) => part.trim() !== '').length;
}

export function withTimeout(search: FirstResult, ms = SEARCH_TIMEOUT_MS): FirstResult {
  return (query) =>
    new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new SearchTimeoutError(ms)), ms);
      search(query).then(
        (cfi) => {
          clearTimeout(timer);
          resolve(cfi);
        },
        (error: unknown) => {
          clearTimeout(timer);
          reject(error);
        },
      );
    });
}

async function tryForms(text: string, search: FirstResult): Promise<string> {
  const forms = [text, collapseBlanks(text)];
  forms.push(tightenPunctuation(forms[1]!));
  let tried = '';
  for (const form of forms) {
    if (!form || form === tried) continue;
    tried = form;
    const cfi = await search(form);
    if (cfi) return cfi;
  }
  return '';
}

/** The passage's CFI, or '' when it cannot be found (failures included). */
export async function locatePassage(text: string, search: FirstResult): Promise<string> {
  let current = text;
  for (;;) {
    try {
      const cfi = await tryForms(current, search);
      if (cfi) return cfi;
    } catch (error) {
      if (!(error instanceof SearchTimeoutError)) return '';
    }
    if (clauseCount(current) < 4) return '';
    const cut = current.replace(LAST_PUNCTUATION, '').trim();
    if (!cut || cut === current) return '';
    current = cut;
  }
}
