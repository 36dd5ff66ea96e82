// The library as the page sees it: the AppState snapshot, skills, placements,
// projects, agent folders, revisions and the folder configuration.
import { z } from "./zod";
import { Pack, Publisher, SkillCatalogMetadata } from "./catalog";
import { CloudLink } from "./cloud";
import { count, hash, id, nullDefault, text, textPlus } from "./primitives";

export const LibraryState = z.object({
  rootPath: text.nullable(),
  status: z.enum(["unconfigured", "ready", "unavailable"]),
  skillCount: count,
  placementCount: count,
  reviewCount: count,
  errorMessage: text.nullable(),
});

export const AgentId = z.enum(["claude", "codex", "cursor", "muse", "agents"]);

export const AgentFolder = z.object({
  id: AgentId,
  label: textPlus,
  path: textPlus.nullable(),
});

export const FolderConfiguration = z.object({
  libraryRoot: textPlus.nullable(),
  confirmed: z.boolean(),
  onboardingCompleted: z.boolean(),
  agents: z.array(AgentFolder).length(5),
  autoUpdate: z.boolean().default(true),
  autoUpdateIntervalMinutes: z.int().min(1).max(1440).default(15),
});

export const PublisherEvidence = z.object({
  kind: z.enum(["frontmatter", "plugin_manifest", "repository", "none"]),
  value: text.nullable(),
  source: text,
});

export const UploadStatus = z.enum(["none", "pending", "failed", "conflict"]);

export const SkillSummary = z.object({
  id,
  title: textPlus,
  description: text.nullable(),
  publisherName: textPlus,
  publisherEvidence: PublisherEvidence,
  currentRevisionHash: hash.nullable(),
  placementCount: count,
  status: z.enum(["managed", "unmanaged", "drifted", "broken"]),
  sourceKind: z.enum(["managed", "global", "project", "plugin"]),
  readOnly: z.boolean(),
  issueKind: z.enum(["duplicate", "missing", "source_issue"]).nullable(),
  compatibleAgents: z.array(textPlus),
  metadataStatus: z.enum(["ready", "required"]),
  publisherId: id.nullable(),
  primaryPackId: id.nullable(),
  artwork: text.nullable(),
  categories: z.array(text),
  tags: z.array(text),
  favorite: z.boolean(),
  cloud: nullDefault(CloudLink),
  // An older core leaves the key out or writes null; both mean no outbox entry.
  uploadStatus: UploadStatus.nullish().transform((status) => status ?? "none"),
});

export const PlacementMode = z.enum(["unmanaged", "symlink", "managed_copy"]);

export const Placement = z.object({
  id,
  skillId: id,
  agentId: textPlus,
  scope: textPlus,
  path: textPlus,
  mode: PlacementMode,
  status: z.enum(["healthy", "unmanaged", "drifted", "missing", "broken"]),
  observedHash: hash.nullable(),
  projectId: nullDefault(id),
});

export const Project = z.strictObject({
  id,
  name: textPlus,
  path: textPlus,
  agentIds: z.array(textPlus),
});

export const RevisionSummary = z.object({
  contentHash: hash,
  skillId: id,
  createdAt: textPlus,
  fileCount: count,
  totalBytes: count,
  isCurrent: z.boolean(),
});

export const AppState = z.object({
  library: LibraryState,
  skills: z.array(SkillSummary),
  publishers: z.array(Publisher),
  packs: z.array(Pack),
  reviewCount: count,
});

export const SkillDetail = z.object({
  skill: SkillSummary,
  metadata: SkillCatalogMetadata.nullable(),
  placements: z.array(Placement),
  revisions: z.array(RevisionSummary),
});

export type LibraryState = z.infer<typeof LibraryState>;
export type AgentId = z.infer<typeof AgentId>;
export type AgentFolder = z.infer<typeof AgentFolder>;
export type FolderConfiguration = z.infer<typeof FolderConfiguration>;
export type PublisherEvidence = z.infer<typeof PublisherEvidence>;
export type UploadStatus = z.infer<typeof UploadStatus>;
export type SkillSummary = z.infer<typeof SkillSummary>;
export type PlacementMode = z.infer<typeof PlacementMode>;
export type Placement = z.infer<typeof Placement>;
export type Project = z.infer<typeof Project>;
export type RevisionSummary = z.infer<typeof RevisionSummary>;
export type AppState = z.infer<typeof AppState>;
export type SkillDetail = z.infer<typeof SkillDetail>;
