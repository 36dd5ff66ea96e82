// React access to the shell store: components read the state and derived
// values through these hooks and call the store's actions, nothing more.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { Derived } from "./derived";
import type { ShellState } from "./state";
import type { ShellStore } from "./store";

export const ShellStoreContext = createContext<ShellStore | null>(null);

export function useShellStore(): ShellStore {
  const store = useContext(ShellStoreContext);
  if (!store) throw new Error("useShellStore is used outside the shell.");
  return store;
}

export function useShellState(): ShellState {
  const store = useShellStore();
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}

export function useDerived(): Derived {
  const store = useShellStore();
  useShellState();
  return store.derived();
}
