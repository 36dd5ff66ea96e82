// Review items and their details. The details have no tag: the alternatives
// are tried in a fixed order and the first that accepts wins, so the most
// specific shapes come first and the catch-all object comes last.
import { z } from "./zod";
import { DeclaredNameChange, DiffSummary, UpdateDestination } from "./diffs";
import { hash, id, listMax, text, textMax, textPlus, textRange, version } from "./primitives";

const catalogWord = textRange(1, 80);

const MetadataSide = z.strictObject({
  title: textRange(1, 300),
  description: textMax(5000).nullable(),
  tags: listMax(catalogWord, 50),
  notes: textMax(5000).nullable(),
  artwork: textMax(40).nullable(),
  publisher: textRange(1, 200).nullable().optional(),
  pack: textRange(1, 200).nullable().optional(),
  category: catalogWord.nullable().optional(),
});

const MetadataDifference = z.strictObject({
  titleChanged: z.boolean(),
  descriptionChanged: z.boolean(),
  tagsAdded: listMax(catalogWord, 50),
  tagsRemoved: listMax(catalogWord, 50),
  notesChanged: z.boolean(),
  artworkChanged: z.boolean(),
  publisherChanged: z.boolean().optional(),
  packChanged: z.boolean().optional(),
  categoryChanged: z.boolean().optional(),
});

const RestoreState = z.enum(["restored", "kept_concurrent_change", "recovery_pending"]);

export const LocalCloudChangeDetails = z.object({
  skillId: id,
  placementId: id,
  path: textPlus,
  cloudRevisionHash: hash,
  localHash: hash.nullable(),
  reviewToken: textPlus.optional(),
  declaredName: DeclaredNameChange.nullable().optional(),
  diff: DiffSummary.nullable().optional(),
});

export const ChangedCopyDetails = z.object({
  path: textPlus,
  observedHash: hash,
  expectedHash: hash,
  diff: DiffSummary.nullable().optional(),
  reviewToken: textPlus.optional(),
  declaredName: DeclaredNameChange.nullable().optional(),
});

export const MetadataConflictDetails = z.object({
  skillId: id,
  cloudMetadataVersion: version,
  local: MetadataSide,
  cloud: MetadataSide,
  diff: MetadataDifference,
});

export const UpdateReviewDetails = z.object({
  skillId: id,
  organizationId: textPlus,
  cloudSkillId: textPlus,
  slug: textPlus,
  reason: textPlus,
  summary: textPlus,
  candidate: z.object({ revisionId: textPlus, contentHash: hash, version: version.nullable() }),
  installedVersion: version.nullable(),
  reviewToken: textPlus,
  installedHash: hash,
  localHash: hash,
  destinations: z.array(UpdateDestination),
  pinnedRevisionId: textPlus.nullable().optional(),
  installedRevisionId: textPlus.nullable().optional(),
  installedRevisionVersion: version.nullable().optional(),
  declaredName: DeclaredNameChange.nullable().optional(),
  diff: DiffSummary.nullable().optional(),
});

export const FailedPlanDetails = z.object({
  skillId: id,
  planId: id,
  planKind: textPlus,
  reason: z.enum(["failed", "interrupted", "rollback_incomplete"]),
  summary: textPlus,
  message: text,
  copies: z.array(textPlus),
  copyStates: z.array(z.object({ path: textPlus, state: RestoreState })).optional(),
  workingState: RestoreState.optional(),
  diff: z.null().optional(),
});

export const OtherReviewDetails = z.object({
  reviewToken: textPlus.optional(),
  summary: text.optional(),
  message: text.optional(),
  reason: text.optional(),
  path: text.optional(),
  artifactId: text.nullable().optional(),
  originalPath: text.optional(),
  observedHash: hash.nullable().optional(),
  expectedHash: hash.nullable().optional(),
  declaredName: DeclaredNameChange.nullable().optional(),
  diff: DiffSummary.nullable().optional(),
});

export const ReviewDetails = z.union([
  LocalCloudChangeDetails,
  ChangedCopyDetails,
  MetadataConflictDetails,
  UpdateReviewDetails,
  FailedPlanDetails,
  OtherReviewDetails,
]);

export const ReviewKind = z.enum([
  "external_change",
  "drift",
  "duplicate",
  "missing",
  "broken_placement",
  "source_issue",
  "metadata_required",
  "rollback_conflict",
  "local_changes",
  "metadata_conflict",
  "update_review",
  "update_failed",
]);

export const ReviewItem = z.object({
  id,
  kind: ReviewKind,
  skillId: id.nullable(),
  placementId: id.nullable(),
  details: ReviewDetails,
  status: textPlus,
  createdAt: textPlus,
});

export type ReviewDetails = z.infer<typeof ReviewDetails>;
export type ReviewKind = z.infer<typeof ReviewKind>;
export type ReviewItem = z.infer<typeof ReviewItem>;
export type UpdateReviewDetails = z.infer<typeof UpdateReviewDetails>;
export type FailedPlanDetails = z.infer<typeof FailedPlanDetails>;
