// Row formats of the synced catalog. Shape rows are kept as the service sends
// them; each schema is the check a local insert or update of its collection
// must pass. Cloud rows keep keys they do not name, so an optimistic change
// never drops a column the service sent.
import { z } from "../records/zod";
import { count, integer, listMax, text, textMax, textPlus, textRange, version } from "../records/primitives";

/** 8-4-4-4-12 hexadecimal digits in either case. */
export const cloudUuid = z.string().regex(/^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/);
export const cloudSlug = z.string().regex(/^[A-Za-z0-9][A-Za-z0-9_-]{0,79}$/);
export const contentHash = z.string().regex(/^[0-9a-f]{64}$/);

/** A non-empty text; a date given locally is stored as its ISO 8601 text. */
const timestamp = z.preprocess((value) => (value instanceof Date ? value.toISOString() : value), textPlus);

/** A JSON column: the value, or a text holding its JSON, read into the value. */
const fromJsonText = <T extends z.ZodType>(schema: T) =>
  z.preprocess((value) => {
    if (typeof value !== "string") return value;
    try {
      return JSON.parse(value) as unknown;
    } catch {
      return value;
    }
  }, schema);

export const SkillSource = z.object({ agent: textPlus, scope: textPlus, path: textPlus });

export const SkillCommand = z.object({ name: textPlus, description: text.nullable() });

/** A skill's catalog metadata as one version of it stands. */
export const CloudMetadataSnapshot = z.object({
  title: textPlus,
  description: text.nullable(),
  publisherName: text.nullable(),
  packName: text.nullable(),
  category: text.nullable(),
  tags: z.array(text),
  notes: text.nullable(),
  artwork: text.nullable(),
  sources: z.array(SkillSource),
  commands: z.array(SkillCommand),
});

export const CloudSkillRow = z.looseObject({
  id: cloudUuid,
  organization_id: textPlus,
  slug: cloudSlug,
  title: textPlus,
  description: text.nullable(),
  publisher_id: cloudUuid.nullable(),
  pack_id: cloudUuid.nullable(),
  team_id: textPlus.nullable(),
  category: text.nullable(),
  sources: fromJsonText(z.array(SkillSource)),
  commands: fromJsonText(z.array(SkillCommand)),
  tags: fromJsonText(z.array(text)),
  notes: text.nullable(),
  artwork: text.nullable(),
  metadata_version: version,
  current_revision_id: cloudUuid.nullable(),
  created_at: timestamp,
  updated_at: timestamp,
  deleted_at: timestamp.nullable(),
});

export const CloudRevisionRow = z.looseObject({
  id: cloudUuid,
  skill_id: cloudUuid,
  organization_id: textPlus,
  version,
  content_hash: contentHash,
  total_bytes: count,
});

export const MetadataVersionRow = z.looseObject({
  id: cloudUuid,
  organization_id: textPlus,
  skill_id: cloudUuid,
  version,
  author_kind: z.enum(["user", "machine", "system"]),
  author_id: textPlus,
  created_at: timestamp,
  restored_from_version: version.nullable(),
  snapshot: fromJsonText(CloudMetadataSnapshot),
  changed: fromJsonText(z.array(text)),
});

export const FavoriteRow = z.looseObject({
  organization_id: textPlus,
  skill_id: cloudUuid,
  user_id: textPlus,
  created_at: timestamp,
});

export const PublisherRow = z.looseObject({ id: cloudUuid, organization_id: textPlus, name: textPlus });

export const PackRow = z.looseObject({
  id: cloudUuid,
  organization_id: textPlus,
  publisher_id: cloudUuid,
  name: textPlus,
  sort_order: integer,
  team_id: textPlus.nullable(),
});

export const CollectionFolderRow = z.looseObject({
  id: cloudUuid,
  organization_id: textPlus,
  owner_user_id: textPlus,
  name: textPlus,
  sort_order: integer,
  created_at: timestamp,
  updated_at: timestamp,
});

export const CollectionRow = z.looseObject({
  id: cloudUuid,
  organization_id: textPlus,
  owner_user_id: textPlus,
  folder_id: cloudUuid.nullable(),
  name: textPlus,
  sort_order: integer,
  created_at: timestamp,
  updated_at: timestamp,
});

export const CollectionItemRow = z.looseObject({
  organization_id: textPlus,
  collection_id: cloudUuid,
  skill_id: cloudUuid,
  owner_user_id: textPlus,
  team_id: textPlus.nullable(),
  position: count,
  added_at: timestamp,
});

/** A metadata change the user proposes; every field optional, no other key. */
export const MetadataProposal = z.strictObject({
  title: textRange(1, 300).optional(),
  description: textMax(5000).nullable().optional(),
  publisherName: textRange(1, 200).nullable().optional(),
  packName: textRange(1, 200).nullable().optional(),
  category: textRange(1, 80).nullable().optional(),
  sources: listMax(SkillSource, 50).optional(),
  commands: listMax(SkillCommand, 50).optional(),
  tags: listMax(textRange(1, 80), 50).optional(),
  notes: textMax(5000).nullable().optional(),
  artwork: textRange(1, 40).nullable().optional(),
});

/** A metadata write the cloud refused because the skill's version had moved. */
export const ConflictRecord = z.object({
  skillId: cloudUuid,
  proposal: MetadataProposal,
  cloud: CloudMetadataSnapshot.nullable(),
  cloudVersion: version.nullable(),
  createdAt: textPlus,
  action: z.enum(["update", "restore"]).default("update"),
  restoreVersion: version.optional(),
});

/** A skill with what the library shows of its revision, publisher, pack and favourite mark. */
export const LibraryRow = CloudSkillRow.extend({
  revision_version: version.nullable(),
  content_hash: contentHash.nullable(),
  total_bytes: count.nullable(),
  publisher_name: textPlus.nullable(),
  pack_name: textPlus.nullable(),
  pack_publisher_id: cloudUuid.nullable(),
  pack_sort_order: integer.nullable(),
  pack_team_id: textPlus.nullable(),
  favorite_skill_id: cloudUuid.nullable(),
});

export type SkillSource = z.infer<typeof SkillSource>;
export type SkillCommand = z.infer<typeof SkillCommand>;
export type CloudMetadataSnapshot = z.infer<typeof CloudMetadataSnapshot>;
export type CloudSkillRow = z.infer<typeof CloudSkillRow>;
export type CloudRevisionRow = z.infer<typeof CloudRevisionRow>;
export type MetadataVersionRow = z.infer<typeof MetadataVersionRow>;
export type FavoriteRow = z.infer<typeof FavoriteRow>;
export type PublisherRow = z.infer<typeof PublisherRow>;
export type PackRow = z.infer<typeof PackRow>;
export type CollectionFolderRow = z.infer<typeof CollectionFolderRow>;
export type CollectionRow = z.infer<typeof CollectionRow>;
export type CollectionItemRow = z.infer<typeof CollectionItemRow>;
export type MetadataProposal = z.infer<typeof MetadataProposal>;
export type ConflictRecord = z.infer<typeof ConflictRecord>;
export type LibraryRow = z.infer<typeof LibraryRow>;
