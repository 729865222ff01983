// What a feedback draft may carry: which files are taken, converted or
// refused, and when a draft can be sent.

export const MAX_ATTACHMENTS = 9;
export const MAX_IMAGE_BYTES = 10_485_760;
export const MAX_VIDEO_BYTES = 104_857_600;
export const MAX_TOTAL_BYTES = 209_715_200;
export const MAX_TEXT_LENGTH = 200;

export const IMAGE_EXTENSIONS = ['.jpg', '.jpeg', '.png', '.gif', '.webp', '.bmp'];
export const VIDEO_EXTENSIONS = ['.mp4', '.mov', '.m4v', '.webm', '.mkv', '.3gp', '.avi'];
export const PICKER_ACCEPT = ['image/*', 'video/*', ...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS].join(',');

export type AttachmentType = 'image' | 'video';
export type UploadStatus = 'pending' | 'uploading' | 'done' | 'error';

export interface Attachment {
  id: string;
  type: AttachmentType;
  file: File;
  size: number;
  url: string;
  uploadStatus: UploadStatus;
  percent: number;
  uploadId?: string;
}

export interface Draft {
  text: string;
  attachments: Attachment[];
}

export type FileVerdict =
  | { kind: 'image' | 'video' }
  | { kind: 'svg' }
  | { kind: 'refused'; errorKey: string; params?: Record<string, unknown> };

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot).toLowerCase();
};

/** How one chosen file is treated, before the draft's own limits. */
export function classifyFile(file: { name: string; type: string; size: number }): FileVerdict {
  const extension = extensionOf(file.name);
  const type = file.type.toLowerCase();
  if (extension === '.svgz' || /^image\/(heic|heif|tiff)/.test(type) || ['.heic', '.heif', '.tif', '.tiff'].includes(extension)) {
    return { kind: 'refused', errorKey: 'str_feedback_image_format_unsupported' };
  }
  const oversized = { kind: 'refused', errorKey: 'str_feedback_attach_oversized', params: { list: file.name } } as const;
  if (extension === '.svg' || type === 'image/svg+xml') return file.size > MAX_IMAGE_BYTES ? oversized : { kind: 'svg' };
  const image = type.startsWith('image/') || IMAGE_EXTENSIONS.includes(extension);
  const video = !image && (type.startsWith('video/') || VIDEO_EXTENSIONS.includes(extension));
  if (!image && !video) return { kind: 'refused', errorKey: 'str_feedback_attach_only_image' };
  if (file.size > (image ? MAX_IMAGE_BYTES : MAX_VIDEO_BYTES)) return oversized;
  return { kind: image ? 'image' : 'video' };
}

export function totalSize(attachments: readonly { size: number }[]): number {
  return attachments.reduce((sum, item) => sum + item.size, 0);
}

export function megabytes(bytes: number): string {
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** Whether files of these sizes may join the draft, and the text when not. */
export function admissionProblem(current: readonly { size: number }[], incoming: readonly { size: number }[]): { errorKey: string; params: Record<string, unknown> } | null {
  if (current.length + incoming.length > MAX_ATTACHMENTS) return { errorKey: 'str_feedback_attach_max_image', params: { n: MAX_ATTACHMENTS } };
  if (totalSize(current) + totalSize(incoming) > MAX_TOTAL_BYTES) return { errorKey: 'str_feedback_attach_total_oversize', params: { size: megabytes(MAX_TOTAL_BYTES) } };
  return null;
}

/** The reason a draft cannot be sent yet, or null. */
export function submitProblem(draft: Draft, busy: boolean): string | null {
  const text = draft.text.trim();
  if (busy || !text || draft.text.length > MAX_TEXT_LENGTH) return 'blocked';
  if (totalSize(draft.attachments) > MAX_TOTAL_BYTES) return 'str_feedback_attach_total_oversize';
  if (draft.attachments.some((a) => a.uploadStatus === 'pending' || a.uploadStatus === 'uploading')) return 'str_feedback_uploading';
  if (draft.attachments.some((a) => a.uploadStatus === 'error' || !a.uploadId)) return 'str_feedback_upload_failed';
  return null;
}

export function uploadPercent(progress: number, total: number): number {
  if (!(total > 0) || !(progress > 0)) return 0;
  return Math.min(Math.floor((progress / total) * 100), 99);
}

export function splitUploads(attachments: readonly Attachment[]): { images: string[]; videos: string[] } {
  const ids = (type: AttachmentType) => attachments.filter((a) => a.type === type && a.uploadId).map((a) => a.uploadId!);
  return { images: ids('image'), videos: ids('video') };
}

/** The text cut to the draft's limit. */
export function clipDraftText(text: string): string {
  return text.slice(0, MAX_TEXT_LENGTH);
}

/** The size an SVG is drawn at: its own, else its viewBox, else 200 x 200. */
export function svgSize(source: string, measured?: { width: number; height: number }): { width: number; height: number } {
  if (measured && measured.width > 0 && measured.height > 0) return measured;
  const box = /viewBox\s*=\s*["']\s*[-\d.]+[\s,]+[-\d.]+[\s,]+([\d.]+)[\s,]+([\d.]+)/i.exec(source);
  const width = Number(box?.[1]);
  const height = Number(box?.[2]);
  return width > 0 && height > 0 ? { width, height } : { width: 200, height: 200 };
}

export function pngNameOf(svgName: string): string {
  return svgName.replace(/\.svg$/i, '') + '.png';
}
