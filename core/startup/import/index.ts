export { ImportProvider, useImport, type ImportContextValue, type ImportOptions } from './ImportProvider.tsx';
export type { ImportService } from './batch-rules.ts';

type UploadAndBind = typeof import('./batch.ts').uploadAndBindBook;

/** Uploads a book's file and binds it to its shelf entry; the runner module loads on first use. */
export async function uploadAndBindBook(...args: Parameters<UploadAndBind>): ReturnType<UploadAndBind> {
  const { uploadAndBindBook: run } = await import('./batch.ts');
  return run(...args);
}
