// The collections of one organization: the shape each follows ("/v1/sync/" +
// shape), the kind its id is made from, its row key, the schema version of
// its stored rows and its row format.
import type { z } from "../../records/zod";
import {
  CloudRevisionRow,
  CloudSkillRow,
  CollectionFolderRow,
  CollectionItemRow,
  CollectionRow,
  ConflictRecord,
  FavoriteRow,
  MetadataVersionRow,
  PackRow,
  PublisherRow,
} from "../rows";

export interface CollectionDefinition<T> {
  kind: string;
  /** Absent: local only. */
  shape?: string;
  schemaVersion: number;
  schema: z.ZodType<T>;
  key(row: T): string;
}

const define = <T>(definition: CollectionDefinition<T>) => definition;

export const definitions = {
  skills: define({ shape: "skills", kind: "skills", schemaVersion: 2, schema: CloudSkillRow, key: (r) => r.id }),
  revisions: define({ shape: "revisions", kind: "revisions", schemaVersion: 1, schema: CloudRevisionRow, key: (r) => r.id }),
  metadataVersions: define({
    shape: "metadata-versions",
    kind: "metadata-versions",
    schemaVersion: 1,
    schema: MetadataVersionRow,
    key: (r) => r.id,
  }),
  favorites: define({ shape: "favorites", kind: "favorites", schemaVersion: 1, schema: FavoriteRow, key: (r) => r.skill_id }),
  publishers: define({ shape: "publishers", kind: "publishers", schemaVersion: 1, schema: PublisherRow, key: (r) => r.id }),
  packs: define({ shape: "packs", kind: "packs", schemaVersion: 2, schema: PackRow, key: (r) => r.id }),
  folders: define({
    shape: "collection-folders",
    kind: "collection-folders",
    schemaVersion: 1,
    schema: CollectionFolderRow,
    key: (r) => r.id,
  }),
  collections: define({ shape: "collections", kind: "collections", schemaVersion: 1, schema: CollectionRow, key: (r) => r.id }),
  items: define({
    shape: "collection-items",
    kind: "collection-items",
    schemaVersion: 1,
    schema: CollectionItemRow,
    key: (r) => `${r.collection_id}:${r.skill_id}`,
  }),
  conflicts: define({ kind: "conflicts", schemaVersion: 1, schema: ConflictRecord, key: (r) => r.skillId }),
};

/** The kind of the library view's id; the view is not stored. */
export const libraryKind = "library";
