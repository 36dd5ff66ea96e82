// Merging a new conflict record into the stored one of the same skill.
import type { ConflictRecord } from "../rows";

export function mergedConflict(old: ConflictRecord | undefined, next: ConflictRecord): ConflictRecord {
  if (!old) return next;
  const restore = next.action === "restore";
  const merged: ConflictRecord = {
    skillId: old.skillId,
    proposal: restore ? old.proposal : { ...old.proposal, ...next.proposal },
    cloud: next.cloud ?? old.cloud,
    cloudVersion: next.cloudVersion ?? old.cloudVersion,
    createdAt: old.createdAt,
    action: restore ? "restore" : old.action,
  };
  const restoreVersion = restore ? next.restoreVersion : old.restoreVersion;
  if (restoreVersion !== undefined) merged.restoreVersion = restoreVersion;
  return merged;
}
