// Records the cloud answers to the page's own requests (skill reads, writes,
// collections). Unknown keys are dropped, except on a write acknowledgement,
// which keeps them. Timestamps are UTC with "Z": an offset, even +00:00, is
// refused so that every stored time compares as plain text.
import { z } from "../records/zod";
import { count, integer, nullDefault, text, textPlus, textRange, version } from "../records/primitives";
import { SkillCommand, SkillSource, cloudSlug, cloudUuid, contentHash } from "../sync/rows";

export { cloudSlug, cloudUuid };
export const cloudTimestamp = z.iso.datetime();

export const CloudRevisionRecord = z
  .object({
    id: cloudUuid,
    skillId: cloudUuid,
    organizationId: textPlus,
    version,
    note: text.nullable(),
    contentHash,
    fileCount: count,
    totalBytes: count,
    sourceKind: z.enum(["upload", "github", "desktop", "api", "mcp", "ai_proposal"]),
    createdBy: textPlus,
    createdAt: cloudTimestamp,
    isCurrent: z.boolean(),
    provenance: textRange(1, 200).nullable(),
    madeCurrentBy: textPlus.nullable(),
    madeCurrentAt: cloudTimestamp.nullable(),
  })
  .refine((revision) => !revision.isCurrent || (revision.madeCurrentBy !== null && revision.madeCurrentAt !== null), {
    message: "a current revision records who made it current and when",
  });

export const CloudSkillRecord = z.object({
  id: cloudUuid,
  organizationId: textPlus,
  slug: cloudSlug,
  title: textPlus,
  description: text.nullable(),
  publisherId: cloudUuid.nullable(),
  publisher: z.object({ id: cloudUuid, name: textPlus }).nullable(),
  packId: cloudUuid.nullable(),
  pack: z
    .object({
      id: cloudUuid,
      name: textPlus,
      publisherId: cloudUuid,
      sortOrder: integer,
      teamId: nullDefault(textPlus),
    })
    .nullable(),
  teamId: nullDefault(textPlus),
  category: text.nullable(),
  favorite: z.boolean(),
  sources: z.array(SkillSource),
  commands: z.array(SkillCommand),
  tags: z.array(text),
  notes: text.nullable(),
  artwork: text.nullable(),
  metadataVersion: version,
  createdAt: cloudTimestamp,
  updatedAt: cloudTimestamp,
  currentRevision: CloudRevisionRecord.nullable(),
});

export const WriteAck = z
  .looseObject({
    changed: z.boolean(),
    txid: count.optional(),
    alreadyApplied: z.boolean().optional(),
    metadataVersion: version.optional(),
    metadata_version: version.optional(),
  })
  .refine((ack) => (ack.txid !== undefined) === ack.changed, { message: "txid is present only when changed is true" });

/** The skill's new metadata version named by an acknowledgement, if any. */
export const ackedMetadataVersion = (ack: WriteAck): number | undefined => ack.metadataVersion ?? ack.metadata_version;

export const CollectionRecord = z.object({
  createdAt: cloudTimestamp,
  folderId: cloudUuid.nullable(),
  id: cloudUuid,
  name: text,
  skillIds: z.array(cloudUuid),
  sortOrder: integer,
  updatedAt: cloudTimestamp,
});

export const CollectionFolderRecord = z.object({
  createdAt: cloudTimestamp,
  id: cloudUuid,
  name: text,
  sortOrder: integer,
  updatedAt: cloudTimestamp,
});

export type CloudRevisionRecord = z.infer<typeof CloudRevisionRecord>;
export type CloudSkillRecord = z.infer<typeof CloudSkillRecord>;
export type WriteAck = z.infer<typeof WriteAck>;
export type CollectionRecord = z.infer<typeof CollectionRecord>;
export type CollectionFolderRecord = z.infer<typeof CollectionFolderRecord>;
