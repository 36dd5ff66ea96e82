// Content differences and the small parts that reviews and plans share:
// file diffs (binary ones carry no text), declared-name changes and update
// destinations.
import { z } from "./zod";
import { count, hash, id, textMax, textPlus } from "./primitives";

const fileDiffCommon = {
  path: textPlus,
  kind: z.enum(["added", "removed", "modified"]),
  beforeSize: count.nullable(),
  afterSize: count.nullable(),
  beforeHash: hash.nullable(),
  afterHash: hash.nullable(),
};

export const FileDiff = z.discriminatedUnion("binary", [
  z.object({
    ...fileDiffCommon,
    binary: z.literal(true),
    beforeText: z.null(),
    afterText: z.null(),
    unifiedDiff: z.null(),
  }),
  z.object({
    ...fileDiffCommon,
    binary: z.literal(false),
    beforeText: textMax(2000).nullable(),
    afterText: textMax(2000).nullable(),
    unifiedDiff: textMax(200000).nullable(),
  }),
]);

export const DiffSummary = z.object({
  addedCount: count,
  removedCount: count,
  modifiedCount: count,
  entries: z.array(FileDiff),
});

export const DeclaredNameChange = z.object({
  installed: textPlus.nullable(),
  candidate: textPlus.nullable(),
});

export const UpdateDestination = z.object({
  placementId: id,
  agentId: textPlus,
  path: textPlus,
  hash: hash.nullable(),
  localEdits: z.boolean(),
});

export type FileDiff = z.infer<typeof FileDiff>;
export type DiffSummary = z.infer<typeof DiffSummary>;
export type DeclaredNameChange = z.infer<typeof DeclaredNameChange>;
export type UpdateDestination = z.infer<typeof UpdateDestination>;
