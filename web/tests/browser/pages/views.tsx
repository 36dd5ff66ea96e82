// Test-only page for the views benchmark: the "Skills" table over a store
// that holds a given state, and the baseline (schema parse plus a plain list of
// titles). `window.viewsBench` times each until the next paint.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { AppState } from "../../../src/records";
import { LibraryViewContent } from "../../../src/screens/library";
import { derive } from "../../../src/screens/shell/derived";
import { initialShellState, type ShellState } from "../../../src/screens/shell/state";
import type { ShellStore } from "../../../src/screens/shell/store";
import { ShellStoreContext } from "../../../src/screens/shell/useShell";

// Rows the table holds (it mounts only those in view) and rows mounted.
const tableRows = () => Number(document.querySelector('table[aria-label="Skills"]')?.getAttribute("aria-rowcount") ?? 1) - 1;
const mountedRows = () => document.querySelectorAll("[data-skill-row]").length;

const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

function holdingStore(initial: ShellState) {
  let state = initial;
  let derivedFor: ShellState | null = null;
  let derived: ReturnType<typeof derive> | null = null;
  const listeners = new Set<() => void>();
  const store = {
    getState: () => state,
    derived: () => (derivedFor === state && derived ? derived : ((derivedFor = state), (derived = derive(state)))),
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    selectSkill: async () => {},
    navigate: () => {},
    scanInventory: async () => {},
    callbacks: { downloadCloudSkills: async () => {} },
  } as unknown as ShellStore;
  const set = (patch: Partial<ShellState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };
  return { store, set };
}

let root: Root | null = null;
const freshRoot = () => {
  root?.unmount();
  const container = document.getElementById("root")!;
  root = createRoot(container);
  return root;
};

async function views(payload: string, query: string) {
  const target = freshRoot();
  const { store, set } = holdingStore({ ...initialShellState, signIn: "in" });
  flushSync(() =>
    target.render(
      <ShellStoreContext.Provider value={store}>
        <LibraryViewContent />
      </ShellStoreContext.Provider>,
    ),
  );
  await painted();
  const start = performance.now();
  const localState = AppState.parse(JSON.parse(payload));
  const parsed = performance.now() - start;
  flushSync(() => set({ localState }));
  const committed = performance.now() - start;
  await painted();
  const table = performance.now() - start;
  const rows = tableRows();
  const mounted = mountedRows();
  const keyStart = performance.now();
  flushSync(() => set({ search: query }));
  await painted();
  const keystroke = performance.now() - keyStart;
  return { table, parsed, committed, keystroke, rows, mounted, filtered: tableRows(), filteredMounted: mountedRows() };
}

async function baseline(payload: string) {
  const target = freshRoot();
  const start = performance.now();
  const state = AppState.parse(JSON.parse(payload));
  flushSync(() =>
    target.render(
      <ul>
        {state.skills.map((skill) => (
          <li key={skill.id}>{skill.title}</li>
        ))}
      </ul>,
    ),
  );
  await painted();
  return performance.now() - start;
}

Object.assign(window, { viewsBench: { views, baseline } });
document.getElementById("root")!.setAttribute("data-ready", "true");
