import ClipboardJS from 'clipboard';

const CLEANUP_MS = 2_000;

export function copyText(text: string, onSuccess?: () => void): void {
  const anchor = document.createElement('a');
  Object.assign(anchor.style, { position: 'fixed', top: '0', left: '0', opacity: '0', pointerEvents: 'none' });
  anchor.setAttribute('data-clipboard-text', text);
  document.body.appendChild(anchor);
  const clipboard = new ClipboardJS(anchor);
  let done = false;
  const cleanup = () => {
    if (done) return;
    done = true;
    clipboard.destroy();
    anchor.remove();
  };
  clipboard.on('success', (event) => {
    event.clearSelection();
    cleanup();
    onSuccess?.();
  });
  setTimeout(cleanup, CLEANUP_MS);
  anchor.click();
}
