// The application shell: its component, store and the values screens share.
export { Shell } from "./Shell";
export { createShellStore, type ShellStore } from "./store";
export { derive, type Derived } from "./derived";
export type { Route, ShellState, View } from "./state";
export { useDerived, useShellState, useShellStore } from "./useShell";
