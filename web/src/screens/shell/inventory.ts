// The notices an inventory change brings: which reasons reload the cloud
// library, how many updates wait, which skills an applied update refreshed,
// and the toast each cloud update reason shows.
import { toast } from "../../app/toaster";
import type { AppState, InventoryChangeReason, ReviewItem, SkillSummary } from "../../records";
import { updatableCloudIds } from "./derived";

export const cloudReloadReasons: ReadonlySet<InventoryChangeReason> = new Set([
  "cloud_upload",
  "cloud_update_available",
  "cloud_update_applied",
  "cloud_update_needs_review",
  "cloud_update_held",
  "cloud_update_renamed",
  "cloud_update_failed",
  "cloud_pin_released",
  "cloud_download_prepared",
]);

export function updatesTitle(count: number): string {
  return count === 1 ? "1 skill has an update" : `${count} skills have updates`;
}

/** Titles of the skills whose downloaded copy an applied update replaced. */
export function refreshedTitles(previous: AppState | null, next: AppState): string[] {
  const before = new Map<string, SkillSummary>();
  for (const skill of previous?.skills ?? []) {
    before.set(skill.id, skill);
    if (skill.cloud) before.set(`cloud:${skill.cloud.cloudSkillId}`, skill);
  }
  const titles: string[] = [];
  for (const skill of next.skills) {
    const link = skill.cloud;
    if (!link || link.syncStatus !== "downloaded") continue;
    const old = (before.get(skill.id) ?? before.get(`cloud:${link.cloudSkillId}`))?.cloud;
    if (!old) continue;
    const wasWaiting = old.syncStatus === "update_available" || old.syncStatus === "updating";
    const hashMoved = old.downloadedHash !== null && old.downloadedHash !== link.downloadedHash;
    if (wasWaiting || hashMoved) titles.push(skill.title);
  }
  return titles;
}

/** The "Updated {titles}" toast's title for an update between two local states. */
export function updatedTitle(previous: AppState | null, next: AppState): string {
  const titles = refreshedTitles(previous, next);
  return titles.length > 0 ? `Updated ${titles.join(", ")}` : "Downloaded skills updated";
}

export const isUpdateReview = (item: ReviewItem) => item.kind === "update_review";

export function namingReview(items: readonly ReviewItem[]): ReviewItem | null {
  return (
    items.find(
      (item) => isUpdateReview(item) && "reason" in item.details && item.details.reason === "naming",
    ) ?? null
  );
}

export interface NoticeActions {
  updateAll(cloudSkillIds: string[]): void;
  openReview(choose?: (item: ReviewItem) => boolean): void;
  listReviewItems(): Promise<ReviewItem[]>;
}

export interface NoticeContext {
  previous: AppState | null;
  state: AppState;
  autoUpdate: boolean;
  manualCheckRunning: boolean;
}

export async function showInventoryNotice(
  reason: InventoryChangeReason,
  context: NoticeContext,
  actions: NoticeActions,
): Promise<void> {
  const review = (choose: (item: ReviewItem) => boolean) => ({ label: "Review", onClick: () => actions.openReview(choose) });
  switch (reason) {
    case "cloud_update_available": {
      const ids = updatableCloudIds(context.state.skills);
      if (ids.length === 0 || context.autoUpdate || context.manualCheckRunning) return;
      toast.info(updatesTitle(ids.length), { action: { label: "Update all", onClick: () => actions.updateAll(ids) } });
      return;
    }
    case "cloud_update_needs_review":
      toast.info("A pinned skill has an update to review", {
        description: "Automatic updates leave pinned skills alone. See what changes before you take it.",
        action: review(isUpdateReview),
      });
      return;
    case "cloud_update_renamed": {
      let items: ReviewItem[];
      try {
        items = await actions.listReviewItems();
      } catch {
        return;
      }
      const item = namingReview(items);
      const title = context.state.skills.find((skill) => item && skill.id === item.skillId)?.title ?? "A skill";
      toast.info(`${title} changed its name in this update. Decide it in Review.`, {
        action: review(item ? (candidate) => candidate.id === item.id : isUpdateReview),
      });
      return;
    }
    case "cloud_update_held":
      toast.info("An update is waiting for your edits", {
        description: "The library copy of a skill was changed on this computer. Decide what to keep before it updates.",
        action: review((item) => item.kind === "local_changes" && item.placementId === null),
      });
      return;
    case "cloud_update_failed":
      toast.error("An update did not finish", {
        description: "Review shows what happened to each copy.",
        action: review((item) => item.kind === "update_failed"),
      });
      return;
    case "cloud_update_applied":
      toast.success(updatedTitle(context.previous, context.state));
      return;
    default:
      return;
  }
}
