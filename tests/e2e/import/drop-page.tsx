// The drop overlay alone on a plain browser page (no desktop shell): what the
// page hands to its import is recorded in `window.dropped`.
import { createRoot } from 'react-dom/client';
import { DropImport } from '@/core/startup/import/DropImport.tsx';

declare global {
  interface Window {
    dropped: string[][];
  }
}

export function mount(): void {
  window.dropped = [];
  const host = document.createElement('div');
  document.body.append(host);
  createRoot(host).render(
    <DropImport
      enabled
      shelfReady={() => true}
      importFiles={async (files) => void window.dropped.push(files.map((f) => f.name))}
    />,
  );
}
