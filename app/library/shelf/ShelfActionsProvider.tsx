// The shelf actions that cards and bars call, always in their latest form.
import { createContext, useContext, useMemo, useRef, type ReactNode } from 'react';
import type { ShelfBook } from '@/core/db';
import { makeAvailable, type ShelfActionDeps } from './actions.ts';
import { uploadShelfBook, type UploadEnv } from './upload.ts';

export interface ShelfActions {
  handleBookUpload(book: ShelfBook): Promise<boolean>;
  handleBookMakeAvailable(book: ShelfBook): Promise<boolean>;
}

const ShelfActionsContext = createContext<ShelfActions | null>(null);

export function ShelfActionsProvider({ deps, env, children }: { deps: ShelfActionDeps; env: UploadEnv; children: ReactNode }) {
  const latest = useRef({ deps, env });
  latest.current = { deps, env };
  const actions = useMemo<ShelfActions>(
    () => ({
      handleBookUpload: (book) => uploadShelfBook(latest.current.deps, book, latest.current.env),
      handleBookMakeAvailable: (book) => makeAvailable(latest.current.deps, book),
    }),
    [],
  );
  return <ShelfActionsContext.Provider value={actions}>{children}</ShelfActionsContext.Provider>;
}

export function useShelfActions(): ShelfActions {
  const actions = useContext(ShelfActionsContext);
  if (!actions) throw new Error('Shelf actions require a provider');
  return actions;
}
