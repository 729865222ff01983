// The share link's QR code: 108 CSS pixels, sharp at the device pixel
// ratio, error correction M and a two-module quiet zone; dark mode swaps
// the colours. The download saves exactly what is drawn.
import QRCode from 'qrcode';

export const QR_CSS_PIXELS = 108;
export const QR_FILE_NAME = 'QRCode.png';

export function qrColours(dark: boolean): { dark: string; light: string } {
  return dark ? { dark: '#ffffffff', light: '#000000ff' } : { dark: '#000000ff', light: '#ffffffff' };
}

export async function drawQr(canvas: HTMLCanvasElement, url: string, darkMode: boolean, ratio = typeof devicePixelRatio === 'number' ? devicePixelRatio : 1): Promise<void> {
  await QRCode.toCanvas(canvas, url, { errorCorrectionLevel: 'M', margin: 2, width: Math.round(QR_CSS_PIXELS * Math.max(1, ratio)), color: qrColours(darkMode) });
  canvas.style.width = `${QR_CSS_PIXELS}px`;
  canvas.style.height = `${QR_CSS_PIXELS}px`;
}

/** Saves the canvas as a PNG through the page's own download. */
export async function downloadCanvas(canvas: HTMLCanvasElement, name = QR_FILE_NAME): Promise<void> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('QR image unavailable');
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
