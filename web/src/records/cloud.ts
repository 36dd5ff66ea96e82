// Cloud-side records: links of library skills to cloud skills, organizations,
// update summaries and the sign-in session. Strict records reject undeclared
// keys, because a key the page does not know there means the contract moved.
import { z } from "./zod";
import { hash, id, nullDefault, textPlus, version } from "./primitives";

export const CloudSyncStatus = z.enum([
  "cloud_only",
  "downloading",
  "downloaded",
  "update_available",
  "updating",
  "local_changes",
]);
export const OrganizationRole = z.enum(["owner", "admin", "member"]);

export const PreviousCloudRevision = z.strictObject({
  contentHash: hash,
  cloudRevisionId: textPlus,
  cloudRevisionVersion: version.nullable(),
});

export const CloudLink = z.strictObject({
  organizationId: textPlus,
  organizationName: textPlus,
  organizationKind: z.enum(["personal", "team"]),
  cloudSkillId: textPlus,
  slug: textPlus,
  cloudRevisionId: textPlus.nullable(),
  cloudRevisionHash: hash.nullable(),
  cloudRevisionVersion: version.nullable(),
  cloudMetadataVersion: nullDefault(version),
  organizationRole: nullDefault(OrganizationRole),
  downloadedHash: hash.nullable(),
  localSkillId: id.nullable(),
  syncStatus: CloudSyncStatus,
  lastSyncedAt: nullDefault(textPlus),
  pinnedRevisionId: nullDefault(textPlus),
  previousRevision: nullDefault(PreviousCloudRevision),
});

export const Organization = z.strictObject({
  id: textPlus,
  name: textPlus,
  slug: textPlus,
  role: OrganizationRole,
  personal: z.boolean(),
});

export const CloudUpdateItem = z.strictObject({
  cloudSkillId: textPlus,
  slug: textPlus,
  localSkillId: id,
  fromHash: hash.nullable(),
  toHash: hash,
  fromVersion: version.nullable(),
  toVersion: version.nullable(),
});

export const LocalChangeSummary = z.strictObject({
  reviewId: id,
  skillId: id,
  placementId: id,
  path: textPlus,
});

export const CloudUpdateSummary = z.strictObject({
  checkedAt: textPlus,
  updates: z.array(CloudUpdateItem),
  localChanges: z.array(LocalChangeSummary),
});

export const CloudSession = z.object({
  signedIn: z.boolean(),
  state: z.enum(["signed_in", "signed_out", "unsupported_platform"]),
});

export type CloudSyncStatus = z.infer<typeof CloudSyncStatus>;
export type OrganizationRole = z.infer<typeof OrganizationRole>;
export type CloudLink = z.infer<typeof CloudLink>;
export type Organization = z.infer<typeof Organization>;
export type CloudUpdateItem = z.infer<typeof CloudUpdateItem>;
export type LocalChangeSummary = z.infer<typeof LocalChangeSummary>;
export type CloudUpdateSummary = z.infer<typeof CloudUpdateSummary>;
export type CloudSession = z.infer<typeof CloudSession>;
