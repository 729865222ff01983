// What the clone dialog accepts before anything is uploaded: the recording or
// video to clone from, and an own portrait image.

export const CLONE_EXTENSIONS = ['mp3', 'm4a', 'wav', 'flac', 'mp4', 'mov', 'mkv'] as const;
export const CLONE_FILE_LIMIT = 20_971_520;
export const PORTRAIT_IMAGE_LIMIT = 2_097_152;
export const DEFAULT_PORTRAITS = 7;
/** Portrait index of the user's own image; 0–6 are the default portraits. */
export const OWN_PORTRAIT = 7;

/** A refusal: the text's key and its values. */
export interface Refusal {
  key: string;
  values?: Record<string, string>;
}

const VIDEO_EXTENSIONS = new Set(['mp4', 'mov', 'mkv']);

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export const isVideoFile = (file: { name: string }): boolean => VIDEO_EXTENSIONS.has(extensionOf(file.name));

/** Null when the file may be uploaded for cloning. */
export function checkCloneFile(file: { name: string; size: number }): Refusal | null {
  if (!(CLONE_EXTENSIONS as readonly string[]).includes(extensionOf(file.name))) {
    return { key: 'library_import_unsupported_format', values: { formats: CLONE_EXTENSIONS.join(', ') } };
  }
  if (file.size > CLONE_FILE_LIMIT) return { key: 'voice_upload_size_limit' };
  return null;
}

/** Null when the image may be sent as the portrait. */
export function checkPortraitImage(file: { type: string; size: number }): Refusal | null {
  if (!file.type.startsWith('image/')) return { key: 'common_upload_image_only' };
  if (file.size > PORTRAIT_IMAGE_LIMIT) return { key: 'common_upload_image_size' };
  return null;
}

/** Default portrait n (1–7) on the static host; empty when no host is set. */
export function defaultPortraitUrl(staticHost: string, n: number): string {
  return staticHost ? `${staticHost}/static/file/default/voice_portrait/${n}.png` : '';
}

/** The image as Base64 text without the "data:…;base64," prefix. */
export async function bareBase64(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/** Whether a drag carries files (not text or links). */
export function dragHasFiles(types: readonly string[] | DOMStringList | undefined): boolean {
  return !!types && Array.from(types as ArrayLike<string>).includes('Files');
}
