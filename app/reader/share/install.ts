// The reader's More menu shares the open book through the shelf's share flow.
import { ShareHost, requestShare } from '@/app/library/share';
import { installReaderHooks, installReaderSlot } from '../readerHooks.ts';
import { useBookDataStore } from '../store/bookData.ts';

installReaderHooks({
  shareBook(bookKey) {
    const book = useBookDataStore.getState().getBookData(bookKey)?.book;
    if (book) requestShare([book]);
  },
});
installReaderSlot('moreMenuShare', ShareHost);
