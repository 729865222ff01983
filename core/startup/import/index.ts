export { ImportProvider, useImport, type ImportContextValue, type ImportOptions } from './ImportProvider.tsx';
