// Argument records the page sends with commands. The core decodes and checks
// them; these types only keep the page's calls well-formed.
export type PlacementTarget = { kind: "agent"; agentId: string } | { kind: "project"; projectId: string; agentId: string };

export interface PublisherInput {
  id?: string | null;
  displayName: string;
  shortDescription?: string | null;
  artwork?: string | null;
  homepage?: string | null;
}

export interface PackInput {
  id?: string | null;
  publisherId: string;
  displayName: string;
  description?: string | null;
  artwork?: string | null;
  accent?: string | null;
  sortOrder?: number | null;
}

export interface SkillMetadataInput {
  skillId: string;
  displayName: string;
  shortDescription?: string | null;
  longDescription?: string | null;
  publisherId: string;
  primaryPackId?: string | null;
  packIds: string[];
  artwork?: string | null;
  categories: string[];
  tags: string[];
  compatibleAgents: string[];
  notes?: string | null;
  favorite: boolean;
}

export interface ReorderPacksInput {
  publisherId: string;
  packIds: string[];
}

export interface MatchSkillInput {
  sourceSkillId: string;
  targetSkillId: string;
}

export interface SyncFetchRequest {
  url: string;
  method: string;
  headers: [string, string][];
  body: string | null;
}

export interface UpdateConsent {
  reviewToken: string;
  candidateHash: string;
}

export type LocalChangeChoice = "keep_mine" | "take_cloud";
export type CloudUpdateSelection = "all" | string[];

/** The cloud revision an install names; its four keys go to the command. */
export interface CloudRevisionTarget {
  organizationId: string;
  skillId: string;
  revisionId: string;
  expectedHash: string;
}

export interface ReadSkillDocumentOptions {
  contentHash?: string | null;
  path?: string | null;
}
