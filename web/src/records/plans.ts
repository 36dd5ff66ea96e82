// Change plans and their operations, chosen by the operation's "type". Keys
// an operation does not declare (the core's cloud part of an import, the
// project of a placement) are dropped rather than refused.
import { z } from "./zod";
import { DeclaredNameChange, UpdateDestination } from "./diffs";
import { PlacementMode } from "./library";
import { count, hash, id, nullDefault, text, textPlus, version } from "./primitives";

export const PathPrecondition = z.object({
  kind: textPlus,
  fingerprint: text.nullable(),
});

export const RestoreCopy = z.object({
  placementId: id,
  agentId: textPlus,
  projectId: nullDefault(textPlus),
  path: textPlus,
  action: z.enum(["replace", "recreate", "keep_local_edits"]),
});

export const CloudRestoreTarget = z.object({
  cloudRevisionId: textPlus,
  cloudRevisionVersion: version.nullable(),
  replacedVersion: version.nullable(),
  copies: z.array(RestoreCopy),
});

export const PinOutcome = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("pin"), revisionId: textPlus, revisionVersion: nullDefault(version) }),
  z.object({ kind: z.literal("release") }),
  z.object({ kind: z.literal("unchanged") }),
]);

export const PlanOperation = z.discriminatedUnion("type", [
  z.object({
    type: z.literal("commit_import"),
    skillId: id,
    provisionalIdentity: z.boolean(),
    title: textPlus,
    description: text.nullable(),
    publisherName: textPlus,
    contentHash: hash,
    stagedContent: textPlus,
    sourcePath: textPlus,
    fileCount: count,
    totalBytes: count,
  }),
  z.object({
    type: z.literal("place_skill"),
    skillId: id,
    agentId: textPlus,
    destination: textPlus,
    mode: PlacementMode,
    destinationPrecondition: PathPrecondition,
    expectedRevisionHash: hash,
    expectedWorkingHash: hash,
  }),
  z.object({
    type: z.literal("refresh_placement"),
    skillId: id,
    placementId: id,
    agentId: textPlus,
    projectId: nullDefault(id),
    destination: textPlus,
    destinationPrecondition: PathPrecondition,
    expectedRevisionHash: hash,
    expectedPlacementHash: hash,
    reviewId: nullDefault(id),
  }),
  z.object({
    type: z.literal("commit_external_change"),
    reviewId: id,
    skillId: id,
    contentHash: hash,
    stagedContent: textPlus,
    fileCount: count,
    totalBytes: count,
  }),
  z.object({
    type: z.literal("restore_revision"),
    skillId: id,
    contentHash: hash,
    expectedCurrentHash: hash,
    expectedWorkingHash: hash,
    cloud: nullDefault(CloudRestoreTarget),
    declaredName: nullDefault(DeclaredNameChange),
  }),
  z.object({
    type: z.literal("confirm_reviewed_update"),
    skillId: id,
    reviewId: nullDefault(id),
    reviewToken: nullDefault(textPlus),
    candidateRevisionId: nullDefault(textPlus),
    candidateHash: hash,
    candidateVersion: version.nullable(),
    reviewed: z.object({
      installedHash: hash,
      localHash: hash,
      destinations: z.array(UpdateDestination),
      pinnedRevisionId: nullDefault(textPlus),
      installedRevisionId: nullDefault(textPlus),
      installedRevisionVersion: nullDefault(version),
    }),
    declaredName: nullDefault(DeclaredNameChange),
    pinOutcome: nullDefault(PinOutcome),
  }),
]);

export const ChangePlan = z.object({
  id,
  kind: textPlus,
  status: textPlus,
  operations: z.array(PlanOperation),
  createdAt: textPlus,
});

export type PathPrecondition = z.infer<typeof PathPrecondition>;
export type RestoreCopy = z.infer<typeof RestoreCopy>;
export type CloudRestoreTarget = z.infer<typeof CloudRestoreTarget>;
export type PinOutcome = z.infer<typeof PinOutcome>;
export type PlanOperation = z.infer<typeof PlanOperation>;
export type ChangePlan = z.infer<typeof ChangePlan>;
