// The sync runtime while signed in: the controller gets the organization ids,
// the local library state and the automatic-update setting at every change of
// the shell state; an automatic install reloads the cloud library and the
// local state; a storage failure shows its toast once per change; the status
// feeds the collections model.
import { toast } from "../../app/toaster";
import { cloudCollectionsApi, type CloudAccountRef, type CollectionsApi } from "../../cloud";
import { DesktopSyncController, type ControllerOptions, type DesktopSyncStatus } from "../../sync/runtime";
import { appCollectionsModel } from "../collections/context";
import type { CollectionsInputs } from "../collections/model";
import type { ShellContext } from "./context";
import { activeOrganization } from "./derived";

export const storageFailureTitle = "Offline changes cannot be saved on this computer";

export interface SyncRuntimeOptions {
  controller?: Omit<ControllerOptions, "onStatus" | "onInstalled">;
  collectionsModel?: { setInputs(inputs: CollectionsInputs): void };
}

interface Deps {
  subscribe(listener: () => void): () => void;
  reloadCloudLibrary(): Promise<void>;
}

const offInputs: CollectionsInputs = { api: null, account: null, organizationId: null, synced: null };

export function createSyncRuntimeFlow(context: ShellContext, deps: Deps, options: SyncRuntimeOptions = {}) {
  const model = options.collectionsModel ?? appCollectionsModel;

  function startSyncRuntime(): () => void {
    const session = context.kept.session;
    let lastFailure: string | null = null;
    let accountKey: string | null = null;
    let collectionsApi: CollectionsApi | null = null;
    let fed: CollectionsInputs = offInputs;

    const feedModel = (status: DesktopSyncStatus | null) => {
      const account: CloudAccountRef | null = status?.account ?? null;
      const key = account ? JSON.stringify([account.serverOrigin, account.userId]) : null;
      if (key !== accountKey) {
        accountKey = key;
        collectionsApi = account ? cloudCollectionsApi(account) : null;
      }
      const organizationId = account ? (activeOrganization(context.get())?.id ?? null) : null;
      const synced = organizationId ? (status?.userCollections.get(organizationId) ?? null) : null;
      const next: CollectionsInputs = { api: collectionsApi, account: fed.account, organizationId, synced };
      if (fed.account?.serverOrigin !== account?.serverOrigin || fed.account?.userId !== account?.userId) next.account = account;
      if (next.api === fed.api && next.account === fed.account && next.organizationId === fed.organizationId && next.synced === fed.synced)
        return;
      fed = next;
      model.setInputs(next);
    };

    const controller = new DesktopSyncController({
      ...options.controller,
      onStatus(status) {
        const failure = status?.storageFailure || null;
        if (failure !== null && failure !== lastFailure) toast.error(storageFailureTitle, { description: failure });
        lastFailure = failure;
        feedModel(status);
      },
      onInstalled() {
        if (context.kept.session !== session) return;
        void deps.reloadCloudLibrary();
        context.api.getAppState().then(
          (state) => context.kept.session === session && context.setLocalState(state),
          () => {},
        );
      },
    });

    const push = () => {
      const state = context.get();
      controller.update({
        signedIn: state.signIn === "in",
        organizationIds: state.organizations.map((organization) => organization.id),
        appState: state.localState,
        autoUpdate: state.folderConfiguration?.autoUpdate ?? true,
      });
      feedModel(controller.status());
    };
    const unsubscribe = deps.subscribe(push);
    push();
    return () => {
      unsubscribe();
      controller.dispose();
      fed = offInputs;
      model.setInputs(offInputs);
    };
  }

  return { startSyncRuntime };
}
