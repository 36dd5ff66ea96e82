// The review screen's wording and choices as pure functions: the shown list,
// kind badges, summaries, previews, the metadata differences and the update
// and failure facts. Components only lay these out.
import type { AppState, ReviewItem, ReviewKind } from "../../records";
import { revisionName } from "../plans/describe";
import {
  cloudMetadataVersionOf,
  firstText,
  readUpdateFailed,
  type Candidate,
  type DeclaredName,
  type FileDiffReading,
  type FileEntry,
  type MetadataConflictReading,
  type RestoreState,
  type UpdateFailedReading,
  type UpdateReviewReading,
} from "./readings";

export type Tone = "info" | "warning" | "danger" | "neutral";

export const kindBadges: Readonly<Record<ReviewKind, { label: string; tone: Tone }>> = {
  external_change: { label: "Local change", tone: "info" },
  drift: { label: "Changed placement", tone: "warning" },
  duplicate: { label: "Duplicate", tone: "warning" },
  missing: { label: "Missing source", tone: "danger" },
  broken_placement: { label: "Broken placement", tone: "danger" },
  source_issue: { label: "Source issue", tone: "danger" },
  metadata_required: { label: "Needs identity", tone: "neutral" },
  rollback_conflict: { label: "Restore conflict", tone: "danger" },
  local_changes: { label: "Edited here", tone: "info" },
  metadata_conflict: { label: "Metadata conflict", tone: "warning" },
  update_review: { label: "Update to review", tone: "info" },
  update_failed: { label: "Update did not finish", tone: "danger" },
};

/** Every item except an external_change whose placement also has a local_changes item. */
export function shownItems(items: readonly ReviewItem[]): ReviewItem[] {
  const edited = new Set(
    items.filter((item) => item.kind === "local_changes" && item.placementId !== null).map((item) => item.placementId),
  );
  return items.filter((item) => item.kind !== "external_change" || item.placementId === null || !edited.has(item.placementId));
}

const skillTitle = (item: ReviewItem, local: AppState | null) =>
  item.skillId === null ? null : (local?.skills.find((skill) => skill.id === item.skillId)?.title ?? null);

/** The card's title: the skill's title among the local skills, else "Library". */
export const cardTitle = (item: ReviewItem, local: AppState | null) => skillTitle(item, local) ?? "Library";

const noName = "no readable name";

export const nameChangeText = (change: DeclaredName) => `${change.installed ?? noName} → ${change.candidate ?? noName}`;

export function summaryOf(item: ReviewItem, local: AppState | null): string {
  const name = skillTitle(item, local) ?? "this skill";
  const { details } = item;
  switch (item.kind) {
    case "local_changes": {
      const path = firstText(details, ["path"]);
      return path ? `You changed ${name} in ${path}` : `You changed ${name}`;
    }
    case "metadata_conflict": {
      const version = cloudMetadataVersionOf(details);
      const base = `Metadata for ${name} changed here and in the cloud`;
      return version === null ? base : `${base} (v${version})`;
    }
    case "update_review": {
      const summary = firstText(details, ["summary"]);
      return summary ? summary : `An update for ${name} waits for your decision`;
    }
    case "update_failed":
      return readUpdateFailed(details).summary;
    case "rollback_conflict":
      return (
        firstText(details, ["summary", "message"]) ??
        "A concurrent change blocked automatic rollback. The live path was left untouched."
      );
    default:
      if (typeof (details as unknown) === "string") return details as unknown as string;
      return (
        firstText(details, ["summary", "message", "reason"]) ??
        "Review the detected local change before saving it as a new revision."
      );
  }
}

export const waitingNote =
  "A copy of this skill was changed here. Decide it in Review first (Keep mine or Take cloud version); this update waits until then.";

/** A naming update waits while a local_changes item of the same skill is open. */
export function waitsForLocalChange(item: ReviewItem, items: readonly ReviewItem[]): boolean {
  if (item.kind !== "update_review" || item.skillId === null) return false;
  if (firstText(item.details, ["reason"]) !== "naming") return false;
  return items.some((other) => other.kind === "local_changes" && other.skillId === item.skillId);
}

export type UpdateAction = { kind: "keep_installed" } | { kind: "stop_pinning"; skillId: string } | { kind: "update"; label: string };

export function updateActions(item: ReviewItem, reading: UpdateReviewReading): UpdateAction[] {
  const actions: UpdateAction[] = [];
  if (reading.reason === "naming") actions.push({ kind: "keep_installed" });
  else if (item.skillId !== null) actions.push({ kind: "stop_pinning", skillId: item.skillId });
  actions.push({ kind: "update", label: `Update to ${candidateName(reading.candidate)}` });
  return actions;
}

export const candidateName = (candidate: Candidate) => revisionName(candidate.version, candidate.revisionId);

export const previewLimit = 600;
export const noPreview = "No text preview is available.";

export function previewOf(text: string | null): string {
  if (text === null) return noPreview;
  return text.length > previewLimit ? `${text.slice(0, previewLimit)}\n…` : text;
}

export const previewHeadings = (kind: ReviewKind): [string, string] =>
  kind === "update_review" ? ["On this computer", "Update"] : ["Before", "After"];

const size = (bytes: number | null) => `${bytes ?? 0} B → `;

export const binaryText = (entry: FileEntry) => `Binary file — ${size(entry.beforeSize)}${entry.afterSize ?? 0} B`;

export const entryKindTitles: readonly { kind: FileEntry["kind"]; title: string }[] = [
  { kind: "added", title: "Added" },
  { kind: "removed", title: "Removed" },
  { kind: "modified", title: "Modified" },
];

/** The collapsed "Technical details": unified diffs, binary lines, or the details as JSON. */
export function technicalDetails(item: ReviewItem, diff: FileDiffReading | null): string[] {
  if (!diff) return [JSON.stringify(item.details, null, 2)];
  const lines: string[] = [];
  const unified = diff.entries.flatMap((entry) => (entry.unifiedDiff !== null ? [entry.unifiedDiff] : []));
  if (unified.length > 0) lines.push(unified.join("\n"));
  for (const entry of diff.entries)
    if (entry.binary) lines.push(`${entry.path}: binary metadata only (${size(entry.beforeSize)}${entry.afterSize ?? 0} B)`);
  return lines;
}

export const noFileDiffText = "This review item does not include a file diff.";

/** Kinds whose pane says nothing when they carry no file diff. */
export const silentWithoutDiff: ReadonlySet<ReviewKind> = new Set(["metadata_conflict", "update_failed"]);

export type MetadataRow =
  | { kind: "text"; label: string; mine: string; cloud: string }
  | { kind: "tags"; label: "Tags"; added: string[]; removed: string[] }
  | { kind: "notes"; label: "Notes"; mine: string; cloud: string; clamp: boolean }
  | { kind: "artwork"; label: "Artwork"; mine: string | null; cloud: string | null };

export const metadataMatch = "The skill details on this computer and in the cloud match.";
const dash = (value: string | null) => (value === null || value === "" ? "—" : value);

export const notesLimit = 180;

/** Longer than 180 characters or more than three lines on either side. */
export const notesNeedClamp = (mine: string | null, cloud: string | null) =>
  [mine, cloud].some((side) => side !== null && (side.length > notesLimit || side.split("\n").length > 3));

/** The changed fields in their fixed order; empty when nothing changed. */
export function metadataRows(reading: MetadataConflictReading): MetadataRow[] {
  const { local, cloud, diff } = reading;
  const rows: MetadataRow[] = [];
  const text = (changed: boolean, label: string, key: "title" | "description" | "publisher" | "pack" | "category") => {
    if (changed) rows.push({ kind: "text", label, mine: dash(local[key]), cloud: dash(cloud[key]) });
  };
  text(diff.titleChanged, "Title", "title");
  text(diff.descriptionChanged, "Description", "description");
  if (diff.tagsAdded.length > 0 || diff.tagsRemoved.length > 0)
    rows.push({ kind: "tags", label: "Tags", added: diff.tagsAdded, removed: diff.tagsRemoved });
  if (diff.notesChanged)
    rows.push({
      kind: "notes",
      label: "Notes",
      mine: dash(local.notes),
      cloud: dash(cloud.notes),
      clamp: notesNeedClamp(local.notes, cloud.notes),
    });
  if (diff.artworkChanged) rows.push({ kind: "artwork", label: "Artwork", mine: local.artwork, cloud: cloud.artwork });
  text(diff.publisherChanged, "Publisher", "publisher");
  text(diff.packChanged, "Pack", "pack");
  text(diff.categoryChanged, "Category", "category");
  return rows;
}

export const artworkLabel = (side: "Mine" | "Cloud", artwork: string | null) => `${side} artwork ${artwork ?? "none"}`;

export interface UpdateFacts {
  onThisMac: string;
  declaredName: string | null;
  updateTo: string;
  candidateHash: string;
  copies: { text: string; danger: boolean }[];
}

export const noCopiesText = "This skill is not copied anywhere yet.";

export function updateFacts(reading: UpdateReviewReading): UpdateFacts {
  const installed = reading.installedVersion;
  const onThisMac =
    reading.reason === "naming"
      ? installed !== null
        ? `v${installed}`
        : "The installed revision"
      : installed !== null
        ? `v${installed} (pinned)`
        : "The revision you chose (pinned)";
  const { candidate } = reading;
  return {
    onThisMac,
    declaredName: reading.declaredName ? nameChangeText(reading.declaredName) : null,
    updateTo: `${candidateName(candidate)} ${candidate.contentHash.slice(0, 12)}`,
    candidateHash: candidate.contentHash,
    copies: [
      ...reading.destinations.filter((d) => !d.localEdits).map((d) => ({ text: `Replaced · ${d.path}`, danger: false })),
      ...reading.destinations.filter((d) => d.localEdits).map((d) => ({ text: `Edited here, left alone · ${d.path}`, danger: true })),
    ],
  };
}

export const restoreStateTexts: Readonly<Record<RestoreState, string>> = {
  restored: "Put back",
  kept_concurrent_change: "Changed meanwhile, kept; earlier state set aside",
  recovery_pending: "Put back when Quenmarrow next starts",
};

export interface FailureFacts {
  libraryCopy: string | null;
  copiesHeading: "Copies on this computer" | "Copies left as they were";
  copies: string[];
  message: string | null;
}

export function failureFacts(reading: UpdateFailedReading): FailureFacts {
  const states = reading.copyStates;
  return {
    libraryCopy: reading.workingState ? `Library copy · ${restoreStateTexts[reading.workingState]}` : null,
    copiesHeading: states.length > 0 ? "Copies on this computer" : "Copies left as they were",
    copies: states.length > 0 ? states.map((copy) => `${restoreStateTexts[copy.state]} · ${copy.path}`) : reading.copies,
    message: reading.message !== "" ? reading.message : null,
  };
}

export const paneTexts = {
  emptyTitle: "Select a review item",
  emptyText: "Inspect changed files and decide whether to keep the local change as a new revision.",
  localChanges:
    "A cloud update skipped this copy because it differs from what Quenmarrow placed. Keep mine saves your version as a new revision and uploads it; Take cloud version replaces the copy. Other copies of this skill update as usual.",
  localChangesName: "The cloud version declares another skill name:",
  localChangesNameEnd: ". Take cloud version installs it under the new name, which is what your agents will see.",
  metadataConflict:
    "The skill details changed both on this computer and in the cloud. Keep mine uploads your metadata as the next cloud version. Take cloud replaces it with the cloud snapshot. Skill files stay as they are.",
  naming:
    "This update changes the name the skill declares, so it is paused: nothing updates it until you decide. Updating installs exactly the revision below; keeping the installed revision pins it.",
  pinned:
    "You pinned this skill, so automatic updates leave it alone. Updating installs exactly the revision below and stops pinning.",
  updateEnd: "Cancelling the change plan leaves everything as it is. If the cloud or a copy changes first, you review the update again.",
  listEmptyTitle: "Nothing needs review",
  listEmptyText: "Changes that need a decision will show up here.",
};

/** Kinds that offer "Dismiss": failed updates and blocked restores. */
export const dismissable = (kind: ReviewKind) => kind === "update_failed" || kind === "rollback_conflict";
