// Valid sample records as the core writes them (every key present, absent
// values as null). Tests and the fake core start from these and change only
// what a case is about.
export const hashA = "a".repeat(64);
export const hashB = "b".repeat(64);

export function libraryState(overrides: Record<string, unknown> = {}) {
  return {
    rootPath: "/home/user/Quenmarrow Library",
    status: "ready",
    skillCount: 1,
    placementCount: 0,
    reviewCount: 0,
    errorMessage: null,
    ...overrides,
  };
}

export function cloudLink(overrides: Record<string, unknown> = {}) {
  return {
    organizationId: "org-1",
    organizationName: "Personal",
    organizationKind: "personal",
    organizationRole: "owner",
    cloudSkillId: "cloud-skill-1",
    slug: "writer",
    cloudRevisionId: "rev-1",
    cloudRevisionHash: hashA,
    cloudRevisionVersion: 1,
    cloudMetadataVersion: null,
    downloadedHash: hashA,
    localSkillId: "skill-1",
    syncStatus: "downloaded",
    lastSyncedAt: null,
    pinnedRevisionId: null,
    previousRevision: null,
    ...overrides,
  };
}

export function skillSummary(overrides: Record<string, unknown> = {}) {
  return {
    id: "skill-1",
    title: "Writer",
    description: null,
    publisherName: "Metadata required",
    currentRevisionHash: hashA,
    placementCount: 0,
    status: "managed",
    sourceKind: "managed",
    readOnly: false,
    publisherEvidence: { kind: "none", value: null, source: "No publisher evidence was found" },
    issueKind: null,
    compatibleAgents: [],
    metadataStatus: "required",
    publisherId: null,
    primaryPackId: null,
    artwork: null,
    categories: [],
    tags: [],
    favorite: false,
    cloud: null,
    uploadStatus: "none",
    ...overrides,
  };
}

export function publisher(overrides: Record<string, unknown> = {}) {
  return {
    id: "pub-1",
    displayName: "Acme",
    shortDescription: null,
    artwork: null,
    homepage: null,
    verified: false,
    provenance: "local",
    ...overrides,
  };
}

export function appState(overrides: Record<string, unknown> = {}) {
  return {
    library: libraryState(),
    skills: [skillSummary()],
    publishers: [],
    packs: [],
    reviewCount: 0,
    ...overrides,
  };
}

export function unconfiguredAppState() {
  return {
    library: {
      rootPath: null,
      status: "unconfigured",
      skillCount: 0,
      placementCount: 0,
      reviewCount: 0,
      errorMessage: null,
    },
    skills: [],
    publishers: [],
    packs: [],
    reviewCount: 0,
  };
}

const agentIds = ["claude", "codex", "cursor", "muse", "agents"];

export function folderConfiguration(overrides: Record<string, unknown> = {}) {
  return {
    libraryRoot: "/home/user/Quenmarrow Library",
    confirmed: true,
    onboardingCompleted: true,
    agents: agentIds.map((id) => ({ id, label: id, path: null })),
    autoUpdate: true,
    autoUpdateIntervalMinutes: 15,
    ...overrides,
  };
}

export function project(overrides: Record<string, unknown> = {}) {
  return { id: "project-1", name: "site", path: "/home/user/site", agentIds: ["claude"], ...overrides };
}

export function commitImport(overrides: Record<string, unknown> = {}) {
  return {
    type: "commit_import",
    skillId: "skill-1",
    provisionalIdentity: true,
    title: "Writer",
    description: null,
    publisherName: "Metadata required",
    contentHash: hashA,
    stagedContent: "Staging/import-1/content",
    sourcePath: "/home/user/writer",
    fileCount: 1,
    totalBytes: 12,
    ...overrides,
  };
}

const absent = { kind: "absent", fingerprint: null };

export function placeSkill(overrides: Record<string, unknown> = {}) {
  return {
    type: "place_skill",
    skillId: "skill-1",
    agentId: "claude",
    destination: "/home/user/.claude/skills/writer",
    mode: "managed_copy",
    destinationPrecondition: absent,
    expectedRevisionHash: hashA,
    expectedWorkingHash: hashA,
    ...overrides,
  };
}

export function refreshPlacement(overrides: Record<string, unknown> = {}) {
  return {
    type: "refresh_placement",
    skillId: "skill-1",
    placementId: "placement-1",
    agentId: "codex",
    projectId: null,
    destination: "/home/user/.codex/skills/writer",
    destinationPrecondition: absent,
    expectedRevisionHash: hashA,
    expectedPlacementHash: hashA,
    reviewId: null,
    ...overrides,
  };
}

export function externalChange(overrides: Record<string, unknown> = {}) {
  return {
    type: "commit_external_change",
    reviewId: "review-1",
    skillId: "skill-1",
    contentHash: hashA,
    stagedContent: "Staging/external-1/content",
    fileCount: 3,
    totalBytes: 120,
    ...overrides,
  };
}

export function restoreRevision(overrides: Record<string, unknown> = {}) {
  return {
    type: "restore_revision",
    skillId: "skill-1",
    contentHash: hashA,
    expectedCurrentHash: hashA,
    expectedWorkingHash: hashA,
    cloud: null,
    declaredName: null,
    ...overrides,
  };
}

/** A confirm_reviewed_update of revision-id "abcdef0123456789" without version. */
export function reviewedUpdate(overrides: Record<string, unknown> = {}, destinations: unknown[] = []) {
  return {
    type: "confirm_reviewed_update",
    skillId: "skill-1",
    reviewId: null,
    reviewToken: null,
    candidateRevisionId: "abcdef0123456789",
    candidateHash: hashA,
    candidateVersion: null,
    reviewed: { installedHash: hashA, localHash: hashA, destinations },
    declaredName: null,
    pinOutcome: null,
    ...overrides,
  };
}

export function changePlan(overrides: Record<string, unknown> = {}) {
  return {
    id: "plan-1",
    kind: "import",
    status: "prepared",
    operations: [commitImport()],
    createdAt: "2025-01-01T00:00:00+00:00",
    ...overrides,
  };
}

export function skillDocument(overrides: Record<string, unknown> = {}) {
  return {
    skillId: "skill-1",
    contentHash: hashA,
    source: "revision",
    isCurrent: true,
    path: "SKILL.md",
    documents: ["SKILL.md"],
    files: ["SKILL.md"],
    markdown: "# Writer\n",
    byteLength: 9,
    entrypoint: { status: "ready", markdown: "# Writer\n" },
    ...overrides,
  };
}

export function reviewItem(overrides: Record<string, unknown> = {}) {
  return {
    id: "review-1",
    kind: "drift",
    skillId: "skill-1",
    placementId: "placement-1",
    details: { path: "/home/user/.claude/skills/writer", observedHash: hashB, expectedHash: hashA },
    status: "open",
    createdAt: "2025-01-01T00:00:00+00:00",
    ...overrides,
  };
}

export function pack(overrides: Record<string, unknown> = {}) {
  return {
    id: "pack-1",
    publisherId: "pub-1",
    displayName: "Docs",
    description: null,
    artwork: null,
    accent: null,
    sortOrder: 0,
    provenance: "local",
    ...overrides,
  };
}

export function catalogMetadata(overrides: Record<string, unknown> = {}) {
  return {
    skillId: "skill-1",
    displayName: "Writer",
    shortDescription: null,
    longDescription: null,
    publisherId: "pub-1",
    primaryPackId: null,
    packIds: [],
    artwork: null,
    categories: [],
    tags: [],
    compatibleAgents: [],
    notes: null,
    favorite: false,
    provenance: "local",
    createdAt: "2025-01-01T00:00:00+00:00",
    updatedAt: "2025-01-01T00:00:00+00:00",
    ...overrides,
  };
}

const metadataSide = (overrides: Record<string, unknown> = {}) => ({
  title: "Writer",
  description: null,
  tags: [],
  notes: null,
  artwork: null,
  ...overrides,
});

/** Details of a metadata conflict review; `local` takes the overrides. */
export function metadataConflictDetails(local: Record<string, unknown> = {}) {
  return {
    skillId: "skill-1",
    cloudMetadataVersion: 2,
    local: metadataSide(local),
    cloud: metadataSide({ title: "Author" }),
    diff: {
      titleChanged: true,
      descriptionChanged: false,
      tagsAdded: [],
      tagsRemoved: [],
      notesChanged: false,
      artworkChanged: false,
    },
  };
}
