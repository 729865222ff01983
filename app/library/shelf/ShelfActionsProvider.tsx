// The shelf actions that cards, bars and dialogs call, always in their latest form.
import { createContext, useContext, useMemo, useRef, type ReactNode } from 'react';
import { createShelfActions, type ShelfActionContext, type ShelfActions } from './actionSet.ts';

export type { ShelfActions } from './actionSet.ts';

const ShelfActionsContext = createContext<ShelfActions | null>(null);

/** One action object for the page's life, reading the latest dependencies on every call. */
export function useShelfActionSet(context: ShelfActionContext): ShelfActions {
  const latest = useRef(context);
  latest.current = context;
  return useMemo(() => createShelfActions(() => latest.current), []);
}

export function ShelfActionsProvider({ actions, children }: { actions: ShelfActions; children: ReactNode }) {
  return <ShelfActionsContext.Provider value={actions}>{children}</ShelfActionsContext.Provider>;
}

export function useShelfActions(): ShelfActions {
  const actions = useContext(ShelfActionsContext);
  if (!actions) throw new Error('Shelf actions require a provider');
  return actions;
}
