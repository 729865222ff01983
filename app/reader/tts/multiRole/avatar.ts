// Plan pictures: the smart plan's own, and a circle composed of up to four
// voice avatars for a custom plan, cached as PNG data.
import { logger } from '@/core/logging';
import { getCache, setCache } from '@/core/theme';
import type { VoicePlan } from '@/tts/multiRole';

export const AVATAR_CACHE_KEY = 'multiRolePlanAvatarCache:v4';
export const FAILED_AVATAR = '__failed__';
export const AVATAR_SIZE = 144;
const GAP = 1;

export function smartPlanAvatar(uiLanguage: string, timeZone: string): string {
  return uiLanguage.toLowerCase().startsWith('zh') || timeZone === 'Asia/Shanghai' ? '/multiRole-avatar-cn.png' : '/multiRole-avatar-en.png';
}

export interface Tile {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** 2: two halves; 3: a left half and two right quarters; 4: four quarters. */
export function avatarTiles(count: number, size = AVATAR_SIZE): Tile[] {
  const half = (size - GAP) / 2;
  const right = half + GAP;
  if (count <= 1) return [{ x: 0, y: 0, w: size, h: size }];
  if (count === 2) return [{ x: 0, y: 0, w: half, h: size }, { x: right, y: 0, w: half, h: size }];
  if (count === 3) return [{ x: 0, y: 0, w: half, h: size }, { x: right, y: 0, w: half, h: half }, { x: right, y: right, w: half, h: half }];
  return [
    { x: 0, y: 0, w: half, h: half },
    { x: right, y: 0, w: half, h: half },
    { x: 0, y: right, w: half, h: half },
    { x: right, y: right, w: half, h: half },
  ];
}

/** Distinct avatar addresses of the plan's voices, at most four. */
export function planAvatarUrls(plan: VoicePlan): string[] {
  const urls = (plan.previewScripts ?? []).map((s) => s.voiceAvatar ?? '').filter(Boolean);
  return [...new Set(urls)].slice(0, 4);
}

async function digest(text: string): Promise<string> {
  const bytes = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(bytes)].slice(0, 12).map((b) => b.toString(16).padStart(2, '0')).join('');
}

export async function avatarCacheKey(planId: string, urls: readonly string[]): Promise<string> {
  return `${planId}:${await digest(urls.join('|'))}`;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    // Without CORS the canvas could not be read back.
    image.crossOrigin = 'anonymous';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`avatar failed to load: ${url.split('?')[0]}`));
    image.src = url;
  });
}

function drawCover(ctx: CanvasRenderingContext2D, image: HTMLImageElement, tile: Tile): void {
  const scale = Math.max(tile.w / image.naturalWidth, tile.h / image.naturalHeight);
  const sw = tile.w / scale;
  const sh = tile.h / scale;
  ctx.drawImage(image, (image.naturalWidth - sw) / 2, (image.naturalHeight - sh) / 2, sw, sh, tile.x, tile.y, tile.w, tile.h);
}

/** PNG data of the composed circle; throws when an avatar fails or taints the canvas. */
export async function composeAvatars(urls: readonly string[]): Promise<string> {
  const images = await Promise.all(urls.map(loadImage));
  const canvas = document.createElement('canvas');
  canvas.width = AVATAR_SIZE;
  canvas.height = AVATAR_SIZE;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no canvas');
  ctx.beginPath();
  ctx.arc(AVATAR_SIZE / 2, AVATAR_SIZE / 2, AVATAR_SIZE / 2, 0, Math.PI * 2);
  ctx.clip();
  avatarTiles(images.length).forEach((tile, i) => drawCover(ctx, images[i]!, tile));
  return canvas.toDataURL('image/png');
}

type AvatarCache = Record<string, string>;

const inFlight = new Map<string, Promise<string | null>>();

/** The plan's picture: one avatar as it is, several composed (cached); null when there is none or it failed. */
export async function customPlanAvatar(plan: VoicePlan): Promise<string | null> {
  const urls = planAvatarUrls(plan);
  if (urls.length === 0) return null;
  if (urls.length === 1) return urls[0]!;
  const key = await avatarCacheKey(plan.planId, urls);
  const cached = getCache<AvatarCache>(AVATAR_CACHE_KEY)?.[key];
  if (cached) return cached === FAILED_AVATAR ? null : cached;
  const running = inFlight.get(key);
  if (running) return running;
  const work = composeAvatars(urls)
    .catch((error: unknown) => {
      logger.warn('tts.multi_role.avatar_failed', { error: error instanceof Error ? error.message : String(error) });
      return FAILED_AVATAR;
    })
    .then((data) => {
      setCache(AVATAR_CACHE_KEY, { ...(getCache<AvatarCache>(AVATAR_CACHE_KEY) ?? {}), [key]: data });
      return data === FAILED_AVATAR ? null : data;
    })
    .finally(() => inFlight.delete(key));
  inFlight.set(key, work);
  return work;
}
