// What the details panel does besides preparing plans: opening the placement
// dialog, viewing a revision, unpinning a cloud revision and uploading under
// another cloud name. Failures are toasts; the panel's state stays as it was.
import { toast } from "../../app/toaster";
import { errorText } from "../errorText";
import type { ShellContext } from "../shell/context";

export interface DetailActionDeps {
  reloadCloudLibrary(): Promise<void>;
  refreshReviews(): Promise<void>;
}

export interface DetailActions {
  openPlacement(): void;
  viewRevision(contentHash: string | null): void;
  unpinCloudRevision(localSkillId: string): Promise<void>;
  setCloudUploadSlug(localSkillId: string, slug: string): Promise<boolean>;
}

export function createDetailActions(context: ShellContext, deps: DetailActionDeps): DetailActions {
  const { api, get, set, setLocalState } = context;

  async function unpinCloudRevision(localSkillId: string) {
    try {
      setLocalState(await api.unpinCloudRevision(localSkillId));
    } catch (error) {
      toast.error("Could not stop pinning", { description: errorText(error) });
      return;
    }
    await deps.refreshReviews().catch(() => undefined);
    void deps.reloadCloudLibrary();
    if (get().skillDetail?.skill.id === localSkillId) await context.loadDetail(localSkillId, false);
    toast.success("Stopped pinning", { description: "Automatic updates keep this skill up to date again." });
  }

  async function setCloudUploadSlug(localSkillId: string, slug: string): Promise<boolean> {
    set({ uploadBusy: true });
    try {
      setLocalState(await api.setCloudUploadSlug(localSkillId, slug));
      toast.success(`Uploading as /${slug}`);
      return true;
    } catch (error) {
      toast.error("Could not use that name", { description: errorText(error) });
      return false;
    } finally {
      set({ uploadBusy: false });
    }
  }

  return {
    openPlacement: () => set({ placementOpen: true }),
    viewRevision: (viewedRevision) => set({ viewedRevision }),
    unpinCloudRevision,
    setCloudUploadSlug,
  };
}
