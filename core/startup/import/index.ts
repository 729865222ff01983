export { ImportProvider, useImport, type ImportContextValue, type ImportOptions } from './ImportProvider.tsx';
export { uploadAndBindBook, type ImportService } from './batch.ts';
