// Valid cloud records to start a case from; a case changes one field.
export const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

export const revisionRecord = () => ({
  id: uuid(20),
  skillId: uuid(1),
  organizationId: "o1",
  version: 3,
  note: null,
  contentHash: "a".repeat(64),
  fileCount: 2,
  totalBytes: 120,
  sourceKind: "desktop",
  createdBy: "user-1",
  createdAt: "2026-03-01T12:00:00Z",
  isCurrent: true,
  provenance: null,
  madeCurrentBy: "user-1",
  madeCurrentAt: "2026-03-01T12:00:01Z",
});

export const skillRecord = () => ({
  id: uuid(1),
  organizationId: "o1",
  slug: "writer",
  title: "Writer",
  description: "Writes things",
  publisherId: uuid(2),
  publisher: { id: uuid(2), name: "Acme" },
  packId: uuid(3),
  pack: { id: uuid(3), name: "Basics", publisherId: uuid(2), sortOrder: 1 },
  category: "docs",
  favorite: false,
  sources: [{ agent: "claude", scope: "user", path: "skills/writer" }],
  commands: [{ name: "write", description: null }],
  tags: ["prose"],
  notes: null,
  artwork: null,
  metadataVersion: 4,
  createdAt: "2026-03-01T12:00:00Z",
  updatedAt: "2026-03-02T08:30:00.250Z",
  currentRevision: revisionRecord(),
  surplus: "ignored",
});

export const collectionRecord = () => ({
  createdAt: "2026-03-01T12:00:00Z",
  folderId: uuid(40),
  id: uuid(30),
  name: "Daily",
  skillIds: [uuid(1)],
  sortOrder: 2,
  updatedAt: "2026-03-01T12:00:00Z",
});

export const folderRecord = () => ({
  createdAt: "2026-03-01T12:00:00Z",
  id: uuid(40),
  name: "Work",
  sortOrder: 0,
  updatedAt: "2026-03-01T12:00:00Z",
});
