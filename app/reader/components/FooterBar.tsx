import { pageNumberText } from '../services/bars.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';

export const FOOTER_HEIGHT = 66;

export function FooterBar({ bookKey }: { bookKey: string }) {
  const progress = useReaderStore((s) => s.viewStates[bookKey]?.progress ?? null);
  const format = useBookDataStore((s) => s.booksData[bookKey]?.book?.format);
  const text = pageNumberText(progress, format);
  return (
    <footer className="bg-base-100 flex items-center justify-center text-sm" style={{ height: FOOTER_HEIGHT }} data-testid="reader-footer">
      {text && <span data-testid="reader-page-number">{text}</span>}
    </footer>
  );
}
