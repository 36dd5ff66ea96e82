// The shell store: the one owner of cross-screen state and the actions over
// the command client. Components only read it and call its actions. Work that
// began under an earlier sign-in (a late load, a late event) changes nothing.
import { desktopApi, type DesktopApi } from "../../api";
import { toast } from "../../app/toaster";
import { desktopEvents, type DesktopEventHandlers } from "../../events";
import type { AppState, FolderConfiguration, ReviewItem } from "../../records";
import { errorText } from "../errorText";
import { createDetailActions } from "../details/actions";
import { createEditorActions } from "../editor/actions";
import { createGateActions, type GateActions } from "../gate/actions";
import { createPlanFlows } from "../plans/flows";
import { createReviewActions } from "../review/actions";
import { createSettingsActions } from "../settings/actions";
import { createUploadFlows } from "../upload/flows";
import { createCallbacks, type ShellCallbacks } from "./callbacks";
import type { Kept, ShellContext } from "./context";
import { derive, localIdOf, selectedSkillOf, type Derived } from "./derived";
import { createCloudFlows } from "./flows";
import { cloudReloadReasons, showInventoryNotice } from "./inventory";
import { createSyncRuntimeFlow, type SyncRuntimeOptions } from "./syncRuntime";
import {
  initialShellState,
  signInStateOf,
  type Route,
  type Selection,
  type SettingsSection,
  type ShellState,
  type SignInState,
} from "./state";

export interface ShellStoreOptions {
  api?: DesktopApi;
  events?: typeof desktopEvents;
  sync?: SyncRuntimeOptions;
}

export interface ShellStore extends GateActions {
  /** The command client, for screens that read what the shell does not hold (skill documents). */
  api: DesktopApi;
  getState(): ShellState;
  derived(): Derived;
  subscribe(listener: () => void): () => void;
  /** Asks for the sign-in session; the returned function ends the shell. */
  mount(): () => void;
  signIn(): Promise<void>;
  signOut(): Promise<void>;
  loadLibrary(): Promise<void>;
  refreshLibrary(): Promise<void>;
  reloadCloudLibrary(): Promise<void>;
  navigate(route: Route): void;
  openReview(choose?: (item: ReviewItem) => boolean): Promise<void>;
  selectSkill(selection: Selection): Promise<void>;
  closeDetails(): void;
  setSearch(text: string): void;
  /** The collection whose name is being edited on its page, or none. */
  setEditingCollection(id: string | null): void;
  /** A choice in the header's organization picker. */
  pickOrganization(id: string): void;
  openSettings(section: SettingsSection): void;
  closeSettings(): void;
  setManualCheckRunning(running: boolean): void;
  /** Reloads the local state and the review list together, keeping the chosen item. */
  refreshReviews(): Promise<void>;
  handlers: Required<DesktopEventHandlers>;
  callbacks: ShellCallbacks;
}

export function createShellStore(options: ShellStoreOptions = {}): ShellStore {
  const api = options.api ?? desktopApi;
  const events = options.events ?? desktopEvents;
  let state: ShellState = initialShellState;
  let derivedFor: ShellState | null = null;
  let derivedValue: Derived | null = null;
  const listeners = new Set<() => void>();
  const kept: Kept = {
    detailRequest: 0,
    autoUpdate: true,
    manualCheckRunning: false,
    lastLocalState: null,
    selectedLocalId: null,
    session: 0,
  };
  let endSubscription: (() => void) | null = null;
  let stopSyncRuntime: (() => void) | null = null;
  let mounted = false;

  const get = () => state;
  const set = (patch: Partial<ShellState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };
  const setLocalState = (next: AppState | null) => {
    kept.lastLocalState = next;
    set({ localState: next });
  };
  const setConfiguration = (configuration: FolderConfiguration | null) => {
    kept.autoUpdate = configuration?.autoUpdate ?? true;
    set({ folderConfiguration: configuration });
  };
  const context: ShellContext = { api, get, set, setLocalState, setConfiguration, kept, loadDetail };
  const callbacks = createCallbacks(context);
  const current = (session: number) => mounted && session === kept.session;

  async function reloadOrganizations(session: number) {
    try {
      const organizations = await api.cloudOrganizations();
      if (current(session)) set({ organizations: organizations ?? [] });
    } catch {
      // A background refresh keeps the organizations it had.
    }
  }

  async function loadLibrary() {
    const session = kept.session;
    void reloadOrganizations(session);
    try {
      const cloudLibrary = await api.cloudLibrary();
      if (!current(session)) return;
      set({ cloudLibrary });
    } catch (error) {
      if (!current(session)) return;
      set({ cloudLibrary: null, attention: errorText(error) });
      toast.error("Could not load the cloud library", { description: errorText(error) });
    }
    try {
      const local = await api.getAppState();
      if (!current(session)) return;
      setLocalState(local);
      const configuration = local.library.rootPath !== null ? await api.getFolderConfiguration() : null;
      if (!current(session)) return;
      setConfiguration(configuration);
      if (local.library.status !== "ready") return;
      const projects = await api.listProjects().catch(() => []);
      if (!current(session)) return;
      set({ projects });
      const unpublished = await api.listUnpublishedSkills().catch(() => []);
      if (current(session)) set({ unpublished });
    } catch (error) {
      if (!current(session)) return;
      set({ attention: errorText(error) });
      toast.error("Could not load your library", { description: errorText(error) });
    }
  }

  async function reloadCloudLibrary() {
    const session = kept.session;
    void reloadOrganizations(session);
    try {
      const cloudLibrary = await api.cloudLibrary();
      if (current(session)) set({ cloudLibrary });
    } catch {
      // Silent: the previous cloud library stays.
    }
  }

  async function refreshUnpublished() {
    const session = kept.session;
    try {
      const unpublished = await api.listUnpublishedSkills();
      if (current(session)) set({ unpublished });
    } catch {
      // Silent: the previous list stays.
    }
  }

  async function subscribeEvents(session: number) {
    try {
      const end = await events.subscribe(handlers);
      if (current(session)) endSubscription = end;
      else end();
    } catch (error) {
      if (!current(session)) return;
      set({ attention: errorText(error) });
      toast.error("Could not subscribe to desktop events", { description: errorText(error) });
    }
  }

  function changeSignIn(next: SignInState) {
    if (next === state.signIn) return;
    kept.session += 1;
    endSubscription?.();
    endSubscription = null;
    stopSyncRuntime?.();
    stopSyncRuntime = null;
    set({ signIn: next });
    if (next !== "in") return;
    stopSyncRuntime = callbacks.startSyncRuntime();
    void subscribeEvents(kept.session);
    void loadLibrary();
  }

  function closeDetails() {
    kept.detailRequest += 1;
    kept.selectedLocalId = null;
    set({ selection: null, skillDetail: null, viewedRevision: null });
  }

  async function loadDetail(localId: string, reportFailure: boolean) {
    const request = ++kept.detailRequest;
    try {
      const detail = await api.getSkillDetail(localId);
      if (request === kept.detailRequest) set({ skillDetail: detail });
    } catch (error) {
      if (request !== kept.detailRequest || !reportFailure) return;
      set({ skillDetail: null });
      toast.error("Could not load skill details", { description: errorText(error) });
    }
  }

  async function openReview(choose?: (item: ReviewItem) => boolean) {
    if (!(await callbacks.cancelPendingImport())) return;
    set({ route: { view: "review" }, metadataEditorOpen: false });
    const session = kept.session;
    try {
      const items = await api.listReviewItems();
      if (!current(session)) return;
      const previous = state.selectedReviewId;
      const chosen =
        (choose && items.find(choose)) ?? items.find((item) => item.id === previous) ?? items[0] ?? null;
      set({ reviewItems: items, selectedReviewId: chosen?.id ?? null });
    } catch (error) {
      toast.error("Could not load review items", { description: errorText(error) });
    }
  }

  const { refreshReviews, ...cloudFlows } = createCloudFlows(context, { reloadCloudLibrary, openReview });
  Object.assign(callbacks, cloudFlows);
  Object.assign(callbacks, createPlanFlows(context, { reloadCloudLibrary, refreshReviews }));
  Object.assign(callbacks, createDetailActions(context, { reloadCloudLibrary, refreshReviews }));
  Object.assign(callbacks, createEditorActions(context, { cancelPendingImport: () => callbacks.cancelPendingImport() }));
  Object.assign(callbacks, createUploadFlows(context, { reloadCloudLibrary, refreshUnpublished }));
  Object.assign(callbacks, createReviewActions(context, { reloadCloudLibrary, refreshReviews }));
  Object.assign(callbacks, createSettingsActions(context));
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  Object.assign(callbacks, createSyncRuntimeFlow(context, { subscribe, reloadCloudLibrary }, options.sync));

  const handlers: Required<DesktopEventHandlers> = {
    onSettingsRequested() {
      if (state.signIn === "in") set({ settingsOpen: true, settingsSection: "folders" });
    },
    onInventory({ state: next, reason }) {
      if (state.signIn !== "in") return;
      const previous = kept.lastLocalState;
      setLocalState(next);
      if (cloudReloadReasons.has(reason)) void reloadCloudLibrary();
      if (reason === "cloud_update_applied" && state.selection && kept.selectedLocalId)
        void loadDetail(kept.selectedLocalId, false);
      const session = kept.session;
      void showInventoryNotice(
        reason,
        { previous, state: next, autoUpdate: kept.autoUpdate, manualCheckRunning: kept.manualCheckRunning },
        {
          updateAll: (ids) => callbacks.updateCloudSkills(ids),
          openReview: (choose) => void openReview(choose),
          listReviewItems: async () => {
            const items = await api.listReviewItems();
            if (!current(session)) throw new Error("signed out");
            return items;
          },
        },
      ).finally(() => void refreshUnpublished());
    },
    onReview({ items, reviewCount }) {
      if (state.signIn !== "in") return;
      const local = state.localState;
      if (local) {
        const updated = { ...local, reviewCount, library: { ...local.library, reviewCount } };
        kept.lastLocalState = updated;
        set({ localState: updated });
      }
      const stays = items.some((item) => item.id === state.selectedReviewId);
      set({ reviewItems: items, selectedReviewId: stays ? state.selectedReviewId : (items[0]?.id ?? null) });
    },
    onImportPrepared({ plan }) {
      if (state.signIn !== "in") return;
      set({ attention: null });
      void callbacks.enterImport(plan);
    },
    onImportFailed({ error }) {
      if (state.signIn !== "in") return;
      set({ attention: error.message });
      toast.error("Dropped skill was not imported", { description: error.message });
    },
  };

  const store: ShellStore = {
    api,
    getState: get,
    derived() {
      if (derivedFor !== state || !derivedValue) {
        derivedValue = derive(state);
        derivedFor = state;
      }
      return derivedValue;
    },
    subscribe,
    mount() {
      mounted = true;
      const session = kept.session;
      void api.cloudSession().then(
        (session_) => current(session) && changeSignIn(signInStateOf(session_)),
        () => current(session) && changeSignIn("out"),
      );
      return () => {
        mounted = false;
        kept.session += 1;
        endSubscription?.();
        endSubscription = null;
        stopSyncRuntime?.();
        stopSyncRuntime = null;
      };
    },
    async signIn() {
      // The browser is already open for the first press; a second would open another.
      if (state.busy) return;
      set({ busy: true, signInMessage: null });
      try {
        changeSignIn(signInStateOf(await api.cloudSignIn()));
      } catch (error) {
        set({ signInMessage: errorText(error) });
      } finally {
        set({ busy: false });
      }
    },
    async signOut() {
      set({ busy: true });
      try {
        await api.cloudSignOut();
        closeDetails();
        set({ settingsOpen: false, cloudLibrary: null, organizations: [], organizationFilter: "all" });
        setLocalState(null);
        changeSignIn("out");
      } catch (error) {
        toast.error("Could not sign out", { description: errorText(error) });
      } finally {
        set({ busy: false });
      }
    },
    loadLibrary,
    async refreshLibrary() {
      set({ busy: true, attention: null });
      try {
        await loadLibrary();
      } finally {
        set({ busy: false });
      }
    },
    reloadCloudLibrary,
    navigate(route) {
      if (route.view === "review") void openReview();
      else set({ route, search: "" });
    },
    openReview,
    async selectSkill(selection) {
      if (!(await callbacks.cancelPendingImport())) return;
      set({ attention: null, metadataEditorOpen: false, viewedRevision: null, skillDetail: null, selection });
      const skill = selectedSkillOf(state);
      const localId = skill ? localIdOf(skill) : null;
      kept.selectedLocalId = localId;
      if (!localId || !derive(state).libraryReady) {
        kept.detailRequest += 1;
        return;
      }
      await loadDetail(localId, true);
    },
    closeDetails,
    setSearch: (search) => set({ search }),
    setEditingCollection: (editingCollectionId) => set({ editingCollectionId }),
    pickOrganization(id) {
      if (state.route.view === "collections") set({ organizationFilter: id, route: { view: "collections" } });
      else set({ organizationFilter: id });
    },
    openSettings: (section) => set({ settingsOpen: true, settingsSection: section }),
    closeSettings: () => set({ settingsOpen: false }),
    setManualCheckRunning(running) {
      kept.manualCheckRunning = running;
    },
    refreshReviews,
    handlers,
    callbacks,
    ...createGateActions(context, { loadLibrary }),
  };
  return store;
}
