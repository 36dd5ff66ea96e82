// The decisions taken on review items. Plans go to the change-plan dialog;
// the other decisions apply at once. A refused decision refreshes the list,
// so the user decides again on what is current. None of them waits for or
// sets the shell's busy flag.
import { toast } from "../../app/toaster";
import type { LocalChangeChoice } from "../../api/inputs";
import type { ChangePlan, ReviewItem } from "../../records";
import { errorText } from "../errorText";
import type { ShellContext } from "../shell/context";
import { readExternalChange, readLocalChanges, readUpdateReview } from "./readings";

export interface ReviewActionDeps {
  refreshReviews(): Promise<void>;
  reloadCloudLibrary(): Promise<void>;
}

export interface ReviewActions {
  selectReview(id: string): void;
  resolveLocalChange(item: ReviewItem, choice: LocalChangeChoice): Promise<void>;
  resolveMetadataConflict(item: ReviewItem, choice: LocalChangeChoice): Promise<void>;
  applyUpdateReview(item: ReviewItem): Promise<void>;
  keepInstalledRevision(item: ReviewItem): Promise<void>;
  dismissReview(item: ReviewItem): Promise<void>;
  saveExternalChange(item: ReviewItem): Promise<void>;
}

const localChangeFailures: Readonly<Record<LocalChangeChoice, string>> = {
  keep_mine: "Could not keep your version",
  take_cloud: "Could not take the cloud version",
};
const metadataSuccesses: Readonly<Record<LocalChangeChoice, string>> = {
  keep_mine: "Kept your metadata",
  take_cloud: "Took the cloud metadata",
};
const metadataFailures: Readonly<Record<LocalChangeChoice, string>> = {
  keep_mine: "Could not keep your metadata",
  take_cloud: "Could not take the cloud metadata",
};

export function createReviewActions(context: ShellContext, deps: ReviewActionDeps): ReviewActions {
  const { api, set, setLocalState } = context;
  const refresh = () => deps.refreshReviews().catch(() => undefined);

  /** A decision that answers a plan: the dialog shows it; a refusal refreshes and says why. */
  async function planDecision(prepare: () => Promise<ChangePlan>, failureTitle: string) {
    try {
      set({ plan: await prepare() });
    } catch (error) {
      await refresh();
      toast.error(failureTitle, { description: errorText(error) });
    }
  }

  return {
    selectReview: (id) => set({ selectedReviewId: id }),
    resolveLocalChange: (item, choice) =>
      planDecision(
        () => api.resolveLocalChange(item.id, choice, readLocalChanges(item.details).reviewToken ?? ""),
        localChangeFailures[choice],
      ),
    async resolveMetadataConflict(item, choice) {
      try {
        await api.resolveMetadataConflict(item.id, choice);
      } catch (error) {
        toast.error(metadataFailures[choice], { description: errorText(error) });
        return;
      }
      await refresh();
      toast.success(metadataSuccesses[choice]);
    },
    async applyUpdateReview(item) {
      const reading = readUpdateReview(item.details);
      if (!reading) return;
      const consent = { reviewToken: reading.reviewToken, candidateHash: reading.candidate.contentHash };
      await planDecision(() => api.applyUpdateReview(item.id, consent), "Review the update again");
    },
    async keepInstalledRevision(item) {
      const reading = readUpdateReview(item.details);
      if (!reading) return;
      try {
        await api.keepInstalledRevision(item.id, reading.reviewToken);
      } catch (error) {
        await refresh();
        toast.error("Could not keep the installed revision", { description: errorText(error) });
        return;
      }
      await refresh();
      void deps.reloadCloudLibrary();
      toast.success("Kept the installed revision", {
        description: "It is pinned, so automatic updates leave it alone. Stop pinning it any time.",
      });
    },
    async dismissReview(item) {
      try {
        const items = await api.dismissReview(item.id);
        set({ reviewItems: items, selectedReviewId: items[0]?.id ?? null });
      } catch (error) {
        toast.error("Could not dismiss", { description: errorText(error) });
        return;
      }
      try {
        setLocalState(await api.getAppState());
      } catch {
        // The list is already current; the counts follow with the next event.
      }
    },
    saveExternalChange: (item) =>
      planDecision(
        () => api.saveExternalChange(item.id, readExternalChange(item.details).reviewToken ?? ""),
        "Could not prepare a revision plan",
      ),
  };
}
