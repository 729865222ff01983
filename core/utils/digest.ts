import { md5 } from 'js-md5';

export function shortHash(text: string): string {
  return md5(text).slice(0, 7);
}
