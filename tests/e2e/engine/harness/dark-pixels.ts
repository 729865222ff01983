// The share of a canvas's pixels that show dark over the white page behind
// it: what the page tests compare with poppler's drawing of the same page.

/** Below this grey level (of 255) a pixel counts as dark. */
export const DARK = 128;

export function darkShare(canvas: HTMLCanvasElement): number {
  const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
  let dark = 0;
  for (let i = 0; i < data.length; i += 4) {
    const alpha = data[i + 3]! / 255;
    const grey = (0.299 * data[i]! + 0.587 * data[i + 1]! + 0.114 * data[i + 2]!) * alpha + 255 * (1 - alpha);
    if (grey < DARK) dark++;
  }
  return dark / (canvas.width * canvas.height);
}
