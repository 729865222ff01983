// The local book service's calls for remote shelf files: each is a
// local-first operation, answered at once and sent later by the outbox.

interface Answer {
  code: number | string;
  data?: unknown;
}

export interface ShelfOperations {
  deleteShelfBook(bookId: string): Promise<Answer>;
  deleteShelfBooks(bookIds: string[]): Promise<Answer>;
  renameShelfBook(bookId: string, name: string): Promise<Answer>;
}

async function answered<T>(call: () => Promise<Answer>, failure: string): Promise<T> {
  let answer: Answer;
  try {
    answer = await call();
  } catch (error) {
    throw new Error(failure, { cause: error });
  }
  if (String(answer?.code) !== '0') throw new Error(failure);
  return answer.data as T;
}

export function createShelfFiles(operations: ShelfOperations) {
  return {
    async deleteShelfFile(bookId: string): Promise<unknown> {
      if (!bookId) throw new Error('Book ID required');
      return answered(() => operations.deleteShelfBook(bookId), 'File deletion failed');
    },
    async deleteShelfFiles(bookIds: readonly string[]): Promise<unknown> {
      return answered(() => operations.deleteShelfBooks([...bookIds]), 'Batch file deletion failed');
    },
    async renameShelfFile(bookId: string, title: string): Promise<unknown> {
      if (!bookId || !title) throw new Error('Book ID and title required');
      return answered(() => operations.renameShelfBook(bookId, title), 'File rename failed');
    },
  };
}

export type ShelfFiles = ReturnType<typeof createShelfFiles>;
