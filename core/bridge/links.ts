// Outside addresses leave the page only through the desktop's URL opener.
import { openUrl } from './invoke.ts';

/** Opens an address with the desktop's default handler; the program choice is not ours to make. */
export function openExternalUrl(url: string, _with?: string): Promise<void> {
  return openUrl(url);
}

export async function openHttpUrl(url: string): Promise<void> {
  let protocol = '';
  try {
    protocol = new URL(url).protocol;
  } catch {
    // Falls through to the refusal.
  }
  if (protocol !== 'http:' && protocol !== 'https:') throw new Error('Unsupported book source URL');
  await openExternalUrl(url);
}
