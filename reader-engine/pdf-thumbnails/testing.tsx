// A stand-in for the PDF component library in unit tests: a document that
// reports its page count (or fails), and hands its password callback over.
import { useEffect, type ReactNode } from 'react';

export const library = {
  pages: 12,
  mounts: 0,
  loadError: null as Error | null,
  options: null as unknown,
  onPassword: null as null | ((answer: (password: unknown) => void, reason: number) => void),
  workerSrc: '',
  reset() {
    Object.assign(library, { pages: 12, mounts: 0, loadError: null, options: null, onPassword: null });
  },
};

interface DocumentProps {
  children: ReactNode;
  options: unknown;
  onPassword: typeof library.onPassword;
  onLoadSuccess(doc: { numPages: number }): void;
  onLoadError?(error: Error): void;
}

export const reactPdf = {
  pdfjs: {
    GlobalWorkerOptions: {
      set workerSrc(value: string) {
        library.workerSrc = value;
      },
    },
  },
  Document({ children, options, onPassword, onLoadSuccess, onLoadError }: DocumentProps) {
    useEffect(() => {
      library.mounts++;
      library.options = options;
      library.onPassword = onPassword;
      if (library.loadError) onLoadError?.(library.loadError);
      else onLoadSuccess({ numPages: library.pages });
    }, []);
    return <div>{children}</div>;
  },
  Page: ({ pageNumber }: { pageNumber: number }) => <canvas data-thumbnail={pageNumber} />,
};

/** What a test sends to the library's password callback, and what it answered. */
export function askPassword(reason: number): unknown[] {
  const answers: unknown[] = [];
  library.onPassword!((answer) => answers.push(answer), reason);
  return answers;
}
