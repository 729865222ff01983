// The avatar crop: the picture fills the crop area at zoom 1 and may be moved
// and zoomed; the hole's part becomes the 512 x 512 avatar.
import { AVATAR_SIZE, CROP_AREA, CROP_HOLE, avatarFileName, type AvatarType } from './account-rules.ts';

export interface CropView {
  zoom: number;
  /** The picture's offset from centred, in crop-area pixels. */
  x: number;
  y: number;
}

export interface SourceRect {
  sx: number;
  sy: number;
  size: number;
}

export function baseScale(width: number, height: number): number {
  return CROP_AREA / Math.min(width, height);
}

/** Where the picture's top-left corner sits in the crop area. */
export function pictureOrigin(width: number, height: number, view: CropView): { left: number; top: number; scale: number } {
  const scale = baseScale(width, height) * view.zoom;
  return { left: (CROP_AREA - width * scale) / 2 + view.x, top: (CROP_AREA - height * scale) / 2 + view.y, scale };
}

/** The square of the picture that lies under the hole, in picture pixels. */
export function holeSource(width: number, height: number, view: CropView): SourceRect {
  const { left, top, scale } = pictureOrigin(width, height, view);
  return { sx: (CROP_HOLE.x - left) / scale, sy: (CROP_HOLE.y - top) / scale, size: CROP_HOLE.size / scale };
}

export async function cropAvatar(image: CanvasImageSource & { naturalWidth: number; naturalHeight: number }, view: CropView, type: AvatarType): Promise<File> {
  const canvas = document.createElement('canvas');
  canvas.width = AVATAR_SIZE;
  canvas.height = AVATAR_SIZE;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('canvas unavailable');
  const { sx, sy, size } = holeSource(image.naturalWidth, image.naturalHeight, view);
  if (type === 'image/jpeg') {
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, AVATAR_SIZE, AVATAR_SIZE);
  }
  context.drawImage(image, sx, sy, size, size, 0, 0, AVATAR_SIZE, AVATAR_SIZE);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, type === 'image/jpeg' ? 0.92 : undefined));
  if (!blob) throw new Error('avatar encoding failed');
  return new File([blob], avatarFileName(type), { type });
}
