// What the review screen reads from an item's details, per kind. The details
// arrive checked against a union whose alternatives give one key different
// types, so each reading looks at the value it finds: a field of the wrong
// type counts as absent, and only the fields a reading names are kept.
import type { ReviewDetails } from "../../records";

type Loose = Record<string, unknown>;

const record = (value: unknown): Loose | null =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Loose) : null;
const textOf = (value: unknown): string | null => (typeof value === "string" ? value : null);
const filledText = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const numberOf = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const positive = (value: unknown): number | null => {
  const n = numberOf(value);
  return n !== null && n > 0 ? n : null;
};
const flag = (value: unknown): boolean => value === true;
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const texts = (value: unknown): string[] => listOf(value).filter((entry): entry is string => typeof entry === "string");

export interface DeclaredName {
  installed: string | null;
  candidate: string | null;
}

function declaredNameOf(value: unknown): DeclaredName | null {
  const change = record(value);
  if (!change) return null;
  return { installed: filledText(change.installed), candidate: filledText(change.candidate) };
}

export interface LocalChangesReading {
  path: string | null;
  reviewToken: string | null;
  declaredName: DeclaredName | null;
}

export function readLocalChanges(details: ReviewDetails): LocalChangesReading {
  const d = details as Loose;
  return { path: filledText(d.path), reviewToken: filledText(d.reviewToken), declaredName: declaredNameOf(d.declaredName) };
}

export interface ExternalChangeReading {
  reviewToken: string | null;
  declaredName: DeclaredName | null;
}

export function readExternalChange(details: ReviewDetails): ExternalChangeReading {
  const d = details as Loose;
  return { reviewToken: filledText(d.reviewToken), declaredName: declaredNameOf(d.declaredName) };
}

export interface Candidate {
  revisionId: string;
  contentHash: string;
  version: number | null;
}

export interface Destination {
  placementId: string;
  path: string;
  agentId: string;
  localEdits: boolean;
}

export interface UpdateReviewReading {
  summary: string;
  reviewToken: string;
  /** "pinned" unless the update changes the declared name ("naming"). */
  reason: string;
  candidate: Candidate;
  installedVersion: number | null;
  declaredName: DeclaredName | null;
  destinations: Destination[];
}

/** None when the candidate's revision id or hash, or the review token, is missing. */
export function readUpdateReview(details: ReviewDetails): UpdateReviewReading | null {
  const d = details as Loose;
  const candidate = record(d.candidate);
  const revisionId = filledText(candidate?.revisionId);
  const contentHash = filledText(candidate?.contentHash);
  const reviewToken = filledText(d.reviewToken);
  if (revisionId === null || contentHash === null || reviewToken === null) return null;
  const destinations: Destination[] = [];
  for (const entry of listOf(d.destinations)) {
    const destination = record(entry);
    const placementId = filledText(destination?.placementId);
    const path = filledText(destination?.path);
    if (!destination || placementId === null || path === null) continue;
    destinations.push({ placementId, path, agentId: textOf(destination.agentId) ?? "", localEdits: flag(destination.localEdits) });
  }
  return {
    summary: textOf(d.summary) ?? "",
    reviewToken,
    reason: filledText(d.reason) ?? "pinned",
    candidate: { revisionId, contentHash, version: positive(candidate?.version) },
    installedVersion: positive(d.installedVersion),
    declaredName: declaredNameOf(d.declaredName),
    destinations,
  };
}

export type RestoreState = "restored" | "kept_concurrent_change" | "recovery_pending";
const restoreStates: readonly string[] = ["restored", "kept_concurrent_change", "recovery_pending"];
const restoreStateOf = (value: unknown): RestoreState | null =>
  typeof value === "string" && restoreStates.includes(value) ? (value as RestoreState) : null;

export interface UpdateFailedReading {
  summary: string;
  reason: "interrupted" | "rollback_incomplete" | "failed";
  message: string;
  copies: string[];
  workingState: RestoreState | null;
  copyStates: { path: string; state: RestoreState }[];
}

export function readUpdateFailed(details: ReviewDetails): UpdateFailedReading {
  const d = details as Loose;
  const reason = d.reason === "interrupted" || d.reason === "rollback_incomplete" ? d.reason : "failed";
  const copyStates: UpdateFailedReading["copyStates"] = [];
  for (const entry of listOf(d.copyStates)) {
    const copy = record(entry);
    const path = filledText(copy?.path);
    const state = restoreStateOf(copy?.state);
    if (path !== null && state !== null) copyStates.push({ path, state });
  }
  return {
    summary: filledText(d.summary) ?? "An update did not finish.",
    reason,
    message: textOf(d.message) ?? "",
    copies: texts(d.copies),
    workingState: restoreStateOf(d.workingState),
    copyStates,
  };
}

export interface MetadataSnapshot {
  title: string | null;
  description: string | null;
  notes: string | null;
  artwork: string | null;
  publisher: string | null;
  pack: string | null;
  category: string | null;
}

export interface MetadataDiff {
  titleChanged: boolean;
  descriptionChanged: boolean;
  tagsAdded: string[];
  tagsRemoved: string[];
  notesChanged: boolean;
  artworkChanged: boolean;
  publisherChanged: boolean;
  packChanged: boolean;
  categoryChanged: boolean;
}

export interface MetadataConflictReading {
  cloudMetadataVersion: number;
  local: MetadataSnapshot;
  cloud: MetadataSnapshot;
  diff: MetadataDiff;
}

function snapshotOf(value: unknown): MetadataSnapshot {
  const s = record(value) ?? {};
  return {
    title: textOf(s.title),
    description: textOf(s.description),
    notes: textOf(s.notes),
    artwork: textOf(s.artwork),
    publisher: textOf(s.publisher),
    pack: textOf(s.pack),
    category: textOf(s.category),
  };
}

/** The conflict's version, when it can be read. */
export const cloudMetadataVersionOf = (details: ReviewDetails): number | null =>
  numberOf((details as Loose).cloudMetadataVersion);

/** None without a numeric cloudMetadataVersion or a diff. */
export function readMetadataConflict(details: ReviewDetails): MetadataConflictReading | null {
  const d = details as Loose;
  const version = cloudMetadataVersionOf(details);
  const diff = record(d.diff);
  if (version === null || !diff) return null;
  return {
    cloudMetadataVersion: version,
    local: snapshotOf(d.local),
    cloud: snapshotOf(d.cloud),
    diff: {
      titleChanged: flag(diff.titleChanged),
      descriptionChanged: flag(diff.descriptionChanged),
      tagsAdded: texts(diff.tagsAdded),
      tagsRemoved: texts(diff.tagsRemoved),
      notesChanged: flag(diff.notesChanged),
      artworkChanged: flag(diff.artworkChanged),
      publisherChanged: flag(diff.publisherChanged),
      packChanged: flag(diff.packChanged),
      categoryChanged: flag(diff.categoryChanged),
    },
  };
}

export type EntryKind = "added" | "removed" | "modified";

export interface FileEntry {
  path: string;
  kind: EntryKind;
  binary: boolean;
  beforeSize: number | null;
  afterSize: number | null;
  beforeText: string | null;
  afterText: string | null;
  unifiedDiff: string | null;
}

export interface FileDiffReading {
  addedCount: number;
  removedCount: number;
  modifiedCount: number;
  entries: FileEntry[];
}

const entryKinds: readonly string[] = ["added", "removed", "modified"];

/** details.diff of any kind but metadata_conflict, whose diff is of metadata. */
export function readFileDiff(kind: string, details: ReviewDetails): FileDiffReading | null {
  if (kind === "metadata_conflict") return null;
  const diff = record((details as Loose).diff);
  if (!diff) return null;
  const entries: FileEntry[] = [];
  for (const value of listOf(diff.entries)) {
    const entry = record(value);
    const path = filledText(entry?.path);
    if (!entry || path === null || typeof entry.kind !== "string" || !entryKinds.includes(entry.kind)) continue;
    entries.push({
      path,
      kind: entry.kind as EntryKind,
      binary: flag(entry.binary),
      beforeSize: numberOf(entry.beforeSize),
      afterSize: numberOf(entry.afterSize),
      beforeText: textOf(entry.beforeText),
      afterText: textOf(entry.afterText),
      unifiedDiff: filledText(entry.unifiedDiff),
    });
  }
  return {
    addedCount: numberOf(diff.addedCount) ?? 0,
    removedCount: numberOf(diff.removedCount) ?? 0,
    modifiedCount: numberOf(diff.modifiedCount) ?? 0,
    entries,
  };
}

/** The declared-name change of local_changes, update_review and external_change details. */
export function declaredNameFor(kind: string, details: ReviewDetails): DeclaredName | null {
  if (kind !== "local_changes" && kind !== "update_review" && kind !== "external_change") return null;
  return declaredNameOf((details as Loose).declaredName);
}

/** The first of the keys whose value is a text. */
export function firstText(details: ReviewDetails | string, keys: readonly string[]): string | null {
  const d = record(details);
  if (!d) return null;
  for (const key of keys) {
    const value = textOf(d[key]);
    if (value !== null) return value;
  }
  return null;
}
