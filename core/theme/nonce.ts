// The per-load style nonce the shell may fill into the host page.
const NONCE_PLACEHOLDER = '__FOLIVOX_STYLE_NONCE__';

export function getStyleNonce(): string | undefined {
  const meta = document.querySelector<HTMLMetaElement>('meta[name="folivox-style-nonce"]')?.content;
  if (meta && meta !== NONCE_PLACEHOLDER) return meta;
  const style = document.querySelector<HTMLStyleElement>('style[nonce]');
  return style?.nonce || undefined;
}

export function applyStyleNonce(element: HTMLElement): void {
  const nonce = getStyleNonce();
  if (nonce) element.setAttribute('nonce', nonce);
}
