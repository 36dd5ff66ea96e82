// The road every change of skill files takes in the page: a prepared plan is
// shown, applied or cancelled; imports from a folder, a GitHub address or a
// dropped folder pass through the import flow, which hands a skill that still
// lacks library metadata to the editor as the pending staged import.
import { toast } from "../../app/toaster";
import type { AppState, ChangePlan } from "../../records";
import { errorText } from "../errorText";
import type { ShellContext } from "../shell/context";
import { updatedTitle } from "../shell/inventory";

export interface PlanFlowDeps {
  reloadCloudLibrary(): Promise<void>;
  refreshReviews(): Promise<void>;
}

export interface PlanFlows {
  showChangePlan(plan: ChangePlan): void;
  confirmChangePlan(): Promise<void>;
  cancelChangePlan(): Promise<void>;
  /** The import flow of a folder dropped on the window. */
  enterImport(plan: ChangePlan): Promise<void>;
  cancelPendingImport(): Promise<boolean>;
  /** The common way of asking for a plan: its answer opens the dialog, a failure needs attention. */
  preparePlan(prepare: () => Promise<ChangePlan>): Promise<void>;
  importFolder(): Promise<void>;
  importFromGithub(): Promise<void>;
  openGithubDialog(): void;
  closeGithubDialog(): void;
  setGithubUrl(text: string): void;
}

const quietly = (work: Promise<unknown>) => work.catch(() => undefined);

function successToast(kind: string, before: AppState | null, after: AppState): void {
  switch (kind) {
    case "cloud_update":
      toast.success(updatedTitle(before, after));
      return;
    case "take_cloud":
      toast.success("Copy replaced with the cloud version");
      return;
    case "rollback":
      toast.success("Earlier version restored", {
        description:
          "It stays pinned, so automatic updates keep it until you stop pinning. Copies you edited wait in Review.",
      });
      return;
    case "save_external_change":
      toast.success("Your version is saved and on its way to the cloud");
      return;
    default:
      toast.success("Change plan applied");
  }
}

const firstImport = (plan: ChangePlan) => plan.operations.find((operation) => operation.type === "commit_import");

export function createPlanFlows(context: ShellContext, deps: PlanFlowDeps): PlanFlows {
  const { api, get, set, setLocalState, kept } = context;

  async function cancelPendingImport(): Promise<boolean> {
    const pending = get().pendingImport;
    if (!pending) return true;
    try {
      await api.cancelChangePlan(pending.id);
      if (get().pendingImport?.id === pending.id) set({ pendingImport: null });
      return true;
    } catch (error) {
      toast.error("Could not cancel the staged import", { description: errorText(error) });
      return false;
    }
  }

  /**
   * Shows an import plan, or selects its new skill and waits for metadata.
   * False when a pending import could not be cancelled. A failure to load the
   * new skill cancels the plan, so no staged copy is left where no screen reaches it.
   */
  async function runImport(plan: ChangePlan): Promise<boolean> {
    if (get().pendingImport?.id !== plan.id && !(await cancelPendingImport())) return false;
    const operation = firstImport(plan);
    if (!operation) {
      set({ plan });
      return true;
    }
    let detail;
    try {
      const [local, loaded] = await Promise.all([api.getAppState(), api.getSkillDetail(operation.skillId)]);
      setLocalState(local);
      detail = loaded;
    } catch (error) {
      await quietly(api.cancelChangePlan(plan.id));
      throw error;
    }
    kept.detailRequest += 1;
    kept.selectedLocalId = operation.skillId;
    set({
      selection: { source: "local", id: operation.skillId },
      skillDetail: detail,
      viewedRevision: null,
      metadataEditorOpen: false,
    });
    if (detail.metadata !== null) {
      set({ plan });
      return true;
    }
    set({ route: { view: "mac" }, search: "", pendingImport: plan, metadataEditorOpen: true });
    toast.info("Add library metadata to continue", {
      description: "The staged artifact remains unchanged while you describe it.",
    });
    return true;
  }

  async function confirmChangePlan() {
    const plan = get().plan;
    if (!plan || get().busy) return;
    set({ busy: true });
    try {
      let result;
      try {
        result = await api.confirmChangePlan(plan.id);
      } catch (error) {
        set({ plan: null });
        toast.error("Change plan was not applied", { description: errorText(error) });
        await quietly(deps.refreshReviews());
        return;
      }
      if (result === null) {
        set({ plan: null });
        toast.info("Change plan cancelled");
        return;
      }
      // The plan is applied: what follows refreshes quietly and never reports it as failed.
      const before = kept.lastLocalState;
      setLocalState(result.state);
      void deps.reloadCloudLibrary();
      const refreshed = get().skillDetail?.skill.id ?? firstImport(plan)?.skillId;
      if (refreshed) await context.loadDetail(refreshed, false);
      if (get().route.view === "review") {
        try {
          const items = await api.refreshReview();
          set({ reviewItems: items, selectedReviewId: items[0]?.id ?? null });
        } catch {
          // Silent: the previous list stays.
        }
      }
      set({ plan: null });
      successToast(plan.kind, before, result.state);
    } finally {
      set({ busy: false });
    }
  }

  async function cancelChangePlan() {
    const plan = get().plan;
    if (!plan || get().busy) return;
    try {
      await api.cancelChangePlan(plan.id);
      if (get().plan?.id === plan.id) set({ plan: null });
      toast.success("Change plan cancelled");
    } catch (error) {
      toast.error("Could not cancel the change plan", { description: errorText(error) });
    }
  }

  async function preparePlan(prepare: () => Promise<ChangePlan>) {
    set({ attention: null });
    try {
      set({ plan: await prepare() });
    } catch (error) {
      set({ attention: errorText(error) });
      await quietly(deps.refreshReviews());
      toast.error("Could not prepare change plan", { description: errorText(error) });
    }
  }

  /** Runs the flow; a failure sets the attention message and shows `title`. */
  async function importReporting(title: string, plan: () => Promise<ChangePlan | null>) {
    try {
      const prepared = await plan();
      if (prepared) await runImport(prepared);
    } catch (error) {
      set({ attention: errorText(error) });
      toast.error(title, { description: errorText(error) });
    }
  }

  async function importFolder() {
    if (!(await cancelPendingImport())) return;
    set({ attention: null });
    await importReporting("Could not prepare local import", () => api.chooseLocalSkillImport());
  }

  async function importFromGithub() {
    const address = get().githubUrl.trim();
    // Fetching the source takes a while; a second submit would fetch it again.
    if (address === "" || get().githubPreparing) return;
    set({ githubPreparing: true });
    try {
      if (!(await cancelPendingImport())) return;
      if (await runImport(await api.prepareUrlImport(address))) set({ githubOpen: false });
    } catch (error) {
      toast.error("Could not prepare URL import", { description: errorText(error) });
    } finally {
      set({ githubPreparing: false });
    }
  }

  return {
    showChangePlan: (plan) => set({ plan }),
    confirmChangePlan,
    cancelChangePlan,
    enterImport: (plan) => importReporting("Dropped skill was not imported", async () => plan),
    cancelPendingImport,
    preparePlan,
    importFolder,
    importFromGithub,
    openGithubDialog: () => set({ githubOpen: true }),
    closeGithubDialog: () => set({ githubOpen: false }),
    setGithubUrl: (githubUrl) => set({ githubUrl }),
  };
}
