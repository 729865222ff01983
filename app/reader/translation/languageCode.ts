// Language codes as the translation compares them, apart from the language
// identifier, which loads on demand.
const CHINESE = new Set(['zh', 'cmn', 'yue', 'wuu', 'hak', 'nan', 'gan', 'hsn']);

export function isChinese(code: string | null | undefined): boolean {
  return !!code && CHINESE.has(code.toLowerCase().split(/[-_]/)[0]!);
}

/** "en-US", "EN_us" -> "en". */
export function baseLanguage(code: string | null | undefined): string {
  return (code ?? '').trim().toLowerCase().split(/[-_]/)[0] ?? '';
}
