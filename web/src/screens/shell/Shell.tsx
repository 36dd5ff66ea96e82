// The application shell: one store per mount, the sign-in gate until signed
// in, then sidebar, main column (header, alerts, gate or toolbar and view) and
// the right-hand panel, with the window-wide keyboard shortcuts. Where list
// and panel do not both fit, the sidebar folds and, narrower still, the
// details panel lies over the list (layout.ts).
import { useCallback, useEffect, useRef, useState } from "react";
import { useTheme } from "../../app/theme";
import { I18nProvider } from "../../ui";
import { gateScreen } from "../gate/decision";
import { LibraryGate } from "../gate/LibraryGate";
import { Alerts } from "./Alerts";
import { gateApplies } from "./derived";
import { cycleRegion } from "./regions";
import { Header, viewTitleId } from "./Header";
import { shellLayout, useWindowWidth } from "./layout";
import { ShellSidebar } from "./ShellSidebar";
import { SignInGate } from "./SignInGate";
import { slots } from "./slots";
import { createShellStore, type ShellStore } from "./store";
import { Toolbar } from "./Toolbar";
import { ShellStoreContext, useShellState, useShellStore } from "./useShell";
import "../screens.css";

export function Shell({ store: given }: { store?: ShellStore }) {
  const [store] = useState(() => given ?? createShellStore());
  useEffect(() => store.mount(), [store]);
  return (
    <I18nProvider locale="en">
      <ShellStoreContext.Provider value={store}>
        <ShellFrame />
      </ShellStoreContext.Provider>
    </I18nProvider>
  );
}

const mainId = "qm-main";
const dialogOpen = () => document.querySelector('[role="dialog"], [role="alertdialog"]') !== null;

function ShellFrame() {
  const store = useShellStore();
  const state = useShellState();
  // The user's Ctrl+B choice holds until the fitted layout next changes.
  const [chosen, setChosen] = useState<{ collapsed: boolean; for: boolean } | null>(null);
  const [focusRequest, setFocusRequest] = useState(0);
  const searchRef = useRef<HTMLInputElement>(null);
  const { resolvedTheme } = useTheme();
  const signedIn = state.signIn === "in";
  const width = useWindowWidth();
  const view = state.route.view;
  const reviewPanel = view === "review" && state.reviewItems.length > 0;
  const detailsPanel = view !== "review" && state.selection !== null;
  const layout = shellLayout(width, reviewPanel || detailsPanel);
  const collapsed = chosen !== null && chosen.for === layout.collapseSidebar ? chosen.collapsed : layout.collapseSidebar;
  const collapsedRef = useRef({ collapsed, fitted: layout.collapseSidebar });
  collapsedRef.current = { collapsed, fitted: layout.collapseSidebar };
  const toggleSidebar = useCallback(() => {
    const { collapsed: now, fitted } = collapsedRef.current;
    setChosen({ collapsed: !now, for: fitted });
  }, []);

  const quickSearch = useCallback(() => {
    if (store.getState().route.view === "review") store.navigate({ view: "skills" });
    setFocusRequest((n) => n + 1);
  }, [store]);

  useEffect(() => {
    if (focusRequest === 0) return;
    const input = searchRef.current;
    input?.focus();
    input?.select();
  }, [focusRequest]);

  useEffect(() => {
    if (!signedIn) return;
    const onKey = (event: KeyboardEvent) => {
      const key = event.key.toLowerCase();
      if ((event.metaKey || event.ctrlKey) && !event.altKey && (key === "k" || key === "b")) {
        event.preventDefault();
        if (key === "k") quickSearch();
        else toggleSidebar();
        return;
      }
      if (event.key !== "Escape" || event.defaultPrevented) return;
      const current = store.getState();
      if (current.selection && !current.metadataEditorOpen && !dialogOpen()) store.closeDetails();
    };
    // F6 is taken before any control sees it: fields keep the keys they handle to themselves.
    const onRegionKey = (event: KeyboardEvent) => {
      if (event.key !== "F6" || event.ctrlKey || event.altKey || event.metaKey || dialogOpen()) return;
      event.preventDefault();
      cycleRegion(event.shiftKey ? -1 : 1);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("keydown", onRegionKey, true);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("keydown", onRegionKey, true);
    };
  }, [signedIn, store, quickSearch, toggleSidebar]);

  if (!signedIn) return <SignInGate />;

  const gate = gateApplies(state) ? gateScreen(state.localState, state.folderConfiguration) : null;
  const toolbar = gate === null && view !== "review" && view !== "upload";
  const overlay = layout.overlayPanel && detailsPanel;
  const shellClass = ["qm-shell", collapsed && "is-sidebar-collapsed", overlay && "is-overlay"].filter(Boolean).join(" ");

  return (
    <div className={shellClass} data-theme={resolvedTheme}>
      <a
        className="qm-skip-link"
        href={`#${mainId}`}
        onClick={(event) => {
          event.preventDefault();
          document.getElementById(mainId)?.focus();
        }}
      >
        Skip to main content
      </a>
      <ShellSidebar collapsed={collapsed} onToggle={toggleSidebar} onQuickSearch={quickSearch} />
      <main id={mainId} className="qm-main" tabIndex={-1} aria-labelledby={viewTitleId}>
        <Header />
        <Alerts gateShown={gate !== null} />
        <div className="qm-content">
          {gate !== null ? (
            <LibraryGate screen={gate} />
          ) : (
            <>
              {toolbar && <Toolbar searchRef={searchRef} />}
              <slots.ViewContent />
            </>
          )}
        </div>
      </main>
      {/* The panels draw their own frame (class qm-right-panel: at most half the width). */}
      {reviewPanel && <slots.ReviewDetailsPanel />}
      {detailsPanel && <slots.DetailsPanel />}
      <slots.SettingsDialog />
      {state.selection && <slots.PlacementDialog />}
      <slots.GithubDialog />
      <slots.ChangePlanDialog />
    </div>
  );
}
