// Test-only page: the collections sidebar section, overview or collection
// page, the details panel's "Add to collection" for one skill and a search
// field, on a model over `cloudCollectionsApi`. `window.collectionsPage.start`
// mounts them for an account, an organization and a known `AppState`.
import { createRoot, type Root } from "react-dom/client";
import { ThemeProvider } from "../../../src/app/theme";
import { Toaster } from "../../../src/app/toaster";
import { cloudCollectionsApi } from "../../../src/cloud";
import { AppState, type Organization } from "../../../src/records";
import {
  AddToCollection,
  CollectionsCountText,
  CollectionsModel,
  CollectionsModelContext,
  CollectionsNavigation,
  CollectionsView,
} from "../../../src/screens/collections";
import { derive } from "../../../src/screens/shell/derived";
import { initialShellState, type ShellState } from "../../../src/screens/shell/state";
import type { ShellStore } from "../../../src/screens/shell/store";
import { ShellStoreContext, useShellState } from "../../../src/screens/shell/useShell";
import { SearchField } from "../../../src/ui";
import "../../../src/styles/index.css";

function holdingStore(initial: ShellState) {
  let state = initial;
  let derivedFor: ShellState | null = null;
  let derived: ReturnType<typeof derive> | null = null;
  const listeners = new Set<() => void>();
  const set = (patch: Partial<ShellState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };
  const selected: unknown[] = [];
  const store = {
    getState: () => state,
    derived: () => (derivedFor === state && derived ? derived : ((derivedFor = state), (derived = derive(state)))),
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    navigate: (route: ShellState["route"]) => set({ route, search: "" }),
    setSearch: (search: string) => set({ search }),
    setEditingCollection: (editingCollectionId: string | null) => set({ editingCollectionId }),
    selectSkill: async (selection: unknown) => void selected.push(selection),
  } as unknown as ShellStore;
  return { store, set, selected };
}

function Page({ skillId }: { skillId: string }) {
  const state = useShellState();
  const skill = state.cloudLibrary?.skills.find((s) => s.id === skillId);
  return (
    <div style={{ display: "flex", gap: 24 }}>
      <nav aria-label="Sidebar" style={{ width: 260 }}>
        <CollectionsNavigation collapsed={false} />
      </nav>
      <main style={{ flex: 1 }}>
        <SearchStatus />
        <CollectionsView />
        <aside aria-label="Details">{skill && <AddToCollection skill={skill} />}</aside>
      </main>
      <Toaster />
    </div>
  );
}

function SearchStatus() {
  const state = useShellState();
  return (
    <div>
      <SearchStore value={state.search} />
      <output aria-label="Count">
        <CollectionsCountText />
      </output>
    </div>
  );
}

let setSearch: (text: string) => void = () => {};
function SearchStore({ value }: { value: string }) {
  return <SearchField label="Search skills" value={value} onChange={(text) => setSearch(text)} />;
}

let root: Root | null = null;
let held: ReturnType<typeof holdingStore> | null = null;

function start(options: {
  origin: string;
  userId: string;
  organizations: Organization[];
  appState: unknown;
  skillId: string;
  collectionId?: string;
}) {
  const cloudLibrary = AppState.parse(options.appState);
  held = holdingStore({
    ...initialShellState,
    signIn: "in",
    cloudLibrary,
    organizations: options.organizations,
    route: { view: "collections", collectionId: options.collectionId },
  });
  setSearch = (search) => held?.set({ search });
  const model = new CollectionsModel();
  const state = held.store.getState();
  model.setInputs({
    api: cloudCollectionsApi({ serverOrigin: options.origin, userId: options.userId }),
    account: { serverOrigin: options.origin, userId: options.userId },
    organizationId: held.store.derived().activeOrganization?.id ?? state.organizations[0]?.id ?? null,
  });
  root?.unmount();
  root = createRoot(document.getElementById("root")!);
  root.render(
    <ThemeProvider>
      <ShellStoreContext.Provider value={held.store}>
        <CollectionsModelContext.Provider value={model}>
          <Page skillId={options.skillId} />
        </CollectionsModelContext.Provider>
      </ShellStoreContext.Provider>
    </ThemeProvider>,
  );
}

Object.assign(window, {
  collectionsPage: {
    start,
    route: () => held?.store.getState().route,
    selected: () => held?.selected,
  },
});

document.getElementById("root")?.setAttribute("data-ready", "true");
