// Plugs the format switch into the reader.
import type { ShelfBook } from '@/core/db';
import { readerEnv } from '../env.ts';
import { installReaderHooks, installReaderSlot } from '../readerHooks.ts';
import { restoredSource } from './derived.ts';
import { ConversionButton } from './ConversionButton.tsx';

/** A derived book failed to open: its original opens as itself again. */
export async function restoreSourceReadingState(book: ShelfBook | string): Promise<void> {
  try {
    const service = await readerEnv.getAppService();
    const library = await service.loadLibraryBooks();
    const restored = restoredSource(library, book);
    if (!restored) return;
    await service.saveLibraryBooks(library.map((b) => (b.hash === restored.hash ? restored : b)));
  } catch (error) {
    console.warn('[WARN][derived book did not open] the original book state could not be restored', error);
  }
}

installReaderHooks({ restoreSourceReadingState });
installReaderSlot('headerRetypeset', ConversionButton);
