// The cloud flows every screen calls through the shell: download, update and
// check, the held and name-change notices, and the review refresh. Ids join the
// downloading set while their command runs and always leave it afterwards.
import { toast } from "../../app/toaster";
import type { ChangePlan, ReviewItem, SkillSummary } from "../../records";
import { errorText } from "../errorText";
import type { ShellContext } from "./context";
import { derive, updatableCloudIds } from "./derived";

export interface CloudFlowDeps {
  reloadCloudLibrary(): Promise<void>;
  openReview(choose?: (item: ReviewItem) => boolean): Promise<void>;
}

export interface CloudFlows {
  downloadCloudSkills(cloudSkillIds: string[]): Promise<void>;
  updateCloudSkills(cloudSkillIds: "all" | string[]): Promise<void>;
  checkForCloudUpdates(): Promise<void>;
  refreshReviews(): Promise<void>;
}

const notReadyTitle = "Choose where Quenmarrow keeps skills on this computer first";

export function createCloudFlows(context: ShellContext, deps: CloudFlowDeps): CloudFlows {
  const { api, get, set, setLocalState, kept } = context;

  const allSkills = (): SkillSummary[] => [...(get().cloudLibrary?.skills ?? []), ...(get().localState?.skills ?? [])];

  function join(ids: readonly string[]) {
    set({ downloading: [...new Set([...get().downloading, ...ids])] });
  }
  function leave(ids: readonly string[]) {
    const gone = new Set(ids);
    set({ downloading: get().downloading.filter((id) => !gone.has(id)) });
  }

  function ready(): boolean {
    if (derive(get()).libraryReady) return true;
    toast.info(notReadyTitle);
    set({ route: { view: "mac" } });
    return false;
  }

  async function refreshReviews() {
    const session = kept.session;
    const [local, items] = await Promise.all([api.getAppState(), api.listReviewItems()]);
    if (session !== kept.session) return;
    setLocalState(local);
    const previous = get().selectedReviewId;
    const stays = items.some((item) => item.id === previous);
    set({ reviewItems: items, selectedReviewId: stays ? previous : (items[0]?.id ?? null) });
  }

  const quietly = (work: Promise<unknown>) => work.catch(() => undefined);

  async function heldNotice() {
    await quietly(refreshReviews());
    toast.info("Changed on this computer", {
      description: "The library copy of this skill was edited here. Decide in Review before taking the cloud version.",
      action: {
        label: "Review",
        onClick: () => void deps.openReview((item) => item.kind === "local_changes" && item.placementId === null),
      },
    });
  }

  async function nameChangeNotice() {
    await quietly(refreshReviews());
    toast.info("A skill's name changed in the cloud", {
      description: "Its update is paused. Decide in Review whether to take it or keep the installed revision.",
      action: { label: "Review", onClick: () => void deps.openReview((item) => item.kind === "update_review") },
    });
  }

  /** True when the answer was a notice rather than a plan to confirm. */
  async function noticeFor(plan: ChangePlan): Promise<boolean> {
    if (plan.status === "held") await heldNotice();
    else if (plan.status === "needs_review") await nameChangeNotice();
    else return false;
    return true;
  }

  async function updateCloudSkills(request: "all" | string[]) {
    if (!ready()) return;
    const ids = request === "all" ? updatableCloudIds(...[get().cloudLibrary?.skills ?? [], get().localState?.skills ?? []]) : request;
    join(ids);
    try {
      const plan = await api.applyCloudUpdates(request);
      if (await noticeFor(plan)) return;
      if (plan.status === "completed") {
        setLocalState(await api.getAppState());
        void deps.reloadCloudLibrary();
        toast.info(
          "Everything is up to date",
          ids.length > 0 ? { description: "Copies you edited on this computer wait for you in Review." } : undefined,
        );
        return;
      }
      set({ plan });
    } catch (error) {
      set({ attention: errorText(error) });
      toast.error("Could not update", { description: errorText(error) });
    } finally {
      leave(ids);
    }
  }

  async function downloadCloudSkills(requested: string[]) {
    if (requested.length === 0 || !ready()) return;
    const wanted = new Set(requested);
    const pinned = allSkills().filter(
      (skill) =>
        skill.cloud?.syncStatus === "update_available" &&
        skill.cloud.pinnedRevisionId !== null &&
        wanted.has(skill.cloud.cloudSkillId),
    );
    for (const skill of pinned) wanted.delete(skill.cloud!.cloudSkillId);
    if (wanted.size === 0) {
      const localId = pinned[0]!.cloud!.localSkillId;
      await deps.openReview((item) => item.kind === "update_review" && item.skillId === localId);
      return;
    }
    const updatable = updatableCloudIds(allSkills()).filter((id) => wanted.has(id));
    if (updatable.length > 0) {
      await updateCloudSkills(updatable);
      for (const id of updatable) wanted.delete(id);
      if (wanted.size === 0) return;
    }
    const ids = [...wanted];
    join(ids);
    try {
      const plan = await api.prepareCloudDownload(ids);
      if (await noticeFor(plan)) return;
      await quietly(refreshReviews());
      if (plan.status === "completed") {
        void deps.reloadCloudLibrary();
        toast.info("Already on this computer");
        return;
      }
      set({ plan });
    } catch (error) {
      set({ attention: errorText(error) });
      await quietly(refreshReviews());
      toast.error("Could not download", { description: errorText(error) });
    } finally {
      leave(ids);
    }
  }

  async function checkForCloudUpdates() {
    if (get().checkingUpdates) return;
    set({ checkingUpdates: true });
    kept.manualCheckRunning = true;
    try {
      const summary = await api.checkCloudUpdates();
      setLocalState(await api.getAppState());
      void deps.reloadCloudLibrary();
      const count = summary.updates.length;
      if (count === 0) {
        toast.success("Everything is up to date");
        return;
      }
      const title = count === 1 ? "1 skill has an update" : `${count} skills have updates`;
      if (get().folderConfiguration?.autoUpdate === true)
        toast.info(title, { description: "Quenmarrow is updating them now." });
      else toast.info(title, { action: { label: "Update all", onClick: () => void updateCloudSkills("all") } });
    } catch (error) {
      set({ attention: errorText(error) });
      toast.error("Could not check for updates", { description: errorText(error) });
    } finally {
      kept.manualCheckRunning = false;
      set({ checkingUpdates: false });
    }
  }

  return { downloadCloudSkills, updateCloudSkills, checkForCloudUpdates, refreshReviews };
}
