// Publishing local-only skills and retrying failed uploads. Both hold the
// upload busy flag; failures are toasts and leave the lists as they were.
import { toast } from "../../app/toaster";
import { errorText } from "../errorText";
import type { ShellContext } from "../shell/context";

export interface UploadFlowDeps {
  reloadCloudLibrary(): Promise<void>;
  refreshUnpublished(): Promise<void>;
}

export interface UploadFlows {
  publishSkills(skillIds: string[], organizationId: string | null): Promise<void>;
  retryUploads(): Promise<void>;
}

export const uploadingTitle = (count: number) =>
  count === 1 ? "Uploading 1 skill to your cloud library" : `Uploading ${count} skills to your cloud library`;

export function createUploadFlows(context: ShellContext, deps: UploadFlowDeps): UploadFlows {
  const { api, get, set, setLocalState } = context;

  return {
    async publishSkills(skillIds, organizationId) {
      if (get().uploadBusy) return;
      set({ uploadBusy: true });
      try {
        const answer = await api.publishSkills(skillIds, organizationId);
        setLocalState(answer.state);
        await deps.refreshUnpublished();
        set({ route: { view: "mac" } });
        toast.success(uploadingTitle(answer.queuedSkillIds.length));
      } catch (error) {
        toast.error("Could not upload the skills", { description: errorText(error) });
      } finally {
        set({ uploadBusy: false });
      }
    },

    async retryUploads() {
      if (get().uploadBusy) return;
      set({ uploadBusy: true });
      try {
        const state = await api.retryCloudUploads();
        setLocalState(state);
        await deps.reloadCloudLibrary();
        if (state.skills.some((skill) => skill.uploadStatus === "failed")) {
          toast.error("Some skills are still not uploaded", { description: "They are safe on this computer. Try again later." });
        } else {
          toast.success("Uploads sent to your cloud library");
        }
      } catch (error) {
        toast.error("Could not retry the uploads", { description: errorText(error) });
      } finally {
        set({ uploadBusy: false });
      }
    },
  };
}
