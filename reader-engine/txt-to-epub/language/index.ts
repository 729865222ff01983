// The language-code fold alone, a second entry of the converter: the speech
// code needs it on the reader's first page, the converter's code it does not.
import { iso6393To1 } from 'iso-639-3';

// The identifier answers individual languages where the two-letter codes
// name the macro-language.
const MACRO: Record<string, string> = {
  cmn: 'zho',
  arb: 'ara',
  arz: 'ara',
  ind: 'msa',
  zsm: 'msa',
  nob: 'nor',
  nno: 'nor',
  pes: 'fas',
  quy: 'que',
};

/** The two-letter code of a three-letter one the identifier answers, folded to its macro-language. */
export function twoLetterLanguage(code: string): string | undefined {
  return iso6393To1[MACRO[code] ?? code];
}
