// In-book search rules of the side panel.
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;

/** Two characters, or one when it is an ideograph, kana or hangul. */
export function isSearchableQuery(query: string): boolean {
  const text = query.trim();
  if (CJK.test(text)) return text.length >= 1;
  return [...text].length >= 2;
}
