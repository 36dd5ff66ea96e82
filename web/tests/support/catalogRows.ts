// Valid catalog rows as the shapes send them, with UUIDs made from a number so
// a case reads as "skill 1, revision 2"; tests change only what they are about.
export const uuid = (kind: number, n: number) =>
  `${String(kind).padStart(8, "0")}-0000-4000-8000-${String(n).padStart(12, "0")}`;

export const ids = {
  skill: (n: number) => uuid(1, n),
  revision: (n: number) => uuid(2, n),
  publisher: (n: number) => uuid(3, n),
  pack: (n: number) => uuid(4, n),
  collection: (n: number) => uuid(5, n),
  folder: (n: number) => uuid(6, n),
  version: (n: number) => uuid(7, n),
};

type Row = Record<string, unknown>;
const at = "2026-03-01T12:00:00Z";

export function skillRow(n: number, overrides: Row = {}, organization = "org_1"): Row {
  return {
    id: ids.skill(n),
    organization_id: organization,
    slug: `skill-${n}`,
    title: `Skill ${n}`,
    description: null,
    publisher_id: null,
    pack_id: null,
    team_id: null,
    category: null,
    sources: [],
    commands: [],
    tags: [],
    notes: null,
    artwork: null,
    metadata_version: 1,
    current_revision_id: null,
    created_at: at,
    updated_at: at,
    deleted_at: null,
    ...overrides,
  };
}

export function revisionRow(n: number, skill: number, overrides: Row = {}, organization = "org_1"): Row {
  return {
    id: ids.revision(n),
    skill_id: ids.skill(skill),
    organization_id: organization,
    version: 1,
    content_hash: "a".repeat(64),
    total_bytes: 100,
    ...overrides,
  };
}

export const favoriteRow = (skill: number, user = "u1", organization = "org_1"): Row => ({
  organization_id: organization,
  skill_id: ids.skill(skill),
  user_id: user,
  created_at: at,
});

export const publisherRow = (n: number, name = `Publisher ${n}`, organization = "org_1"): Row => ({
  id: ids.publisher(n),
  organization_id: organization,
  name,
});

export const packRow = (n: number, publisher: number, overrides: Row = {}, organization = "org_1"): Row => ({
  id: ids.pack(n),
  organization_id: organization,
  publisher_id: ids.publisher(publisher),
  name: `Pack ${n}`,
  sort_order: n,
  team_id: null,
  ...overrides,
});

export const itemRow = (collection: number, skill: number, position = 0, organization = "org_1"): Row => ({
  organization_id: organization,
  collection_id: ids.collection(collection),
  skill_id: ids.skill(skill),
  owner_user_id: "u1",
  team_id: null,
  position,
  added_at: at,
});

export const itemKey = (row: Row) => `${String(row.collection_id)}:${String(row.skill_id)}`;

export const conflictRecord = (skill: number, title = "Mine") => ({
  skillId: ids.skill(skill),
  proposal: { title },
  cloud: null,
  cloudVersion: null,
  createdAt: at,
  action: "update" as const,
});
