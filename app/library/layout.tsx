import type { ReactNode } from 'react';
import { ImportProgressPanel } from './ImportProgressPanel.tsx';
import './layout.css';

// The shelf pages' frame: the side bar is the library subsystem's to fill.
export default function LibraryLayout({ children }: { children?: ReactNode }) {
  return (
    <div className="library-layout" data-testid="library-layout">
      <aside className="library-sidebar" />
      <div className="library-content">{children}</div>
      <ImportProgressPanel />
    </div>
  );
}
