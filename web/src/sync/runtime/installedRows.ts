// The downloaded cloud skills of a library state, as the automatic installs
// compare them with the synced catalog.
import type { AppState } from "../../records";
import type { InstalledCloudSkill } from "./types";

/** One row per skill linked to a downloaded cloud skill; a later one of the same cloud skill wins. */
export function installedCloudSkills(state: AppState | null | undefined): InstalledCloudSkill[] {
  const rows = new Map<string, InstalledCloudSkill>();
  for (const skill of state?.skills ?? []) {
    const link = skill.cloud;
    if (!link || link.downloadedHash === null || link.localSkillId === null) continue;
    const downloadedHash = link.downloadedHash.toLowerCase();
    const id = link.cloudSkillId.toLowerCase();
    rows.delete(id);
    rows.set(id, {
      id,
      organizationId: link.organizationId,
      downloadedHash,
      installedVersion: link.cloudRevisionHash?.toLowerCase() === downloadedHash ? link.cloudRevisionVersion : null,
      pinnedRevisionId: link.pinnedRevisionId,
      syncStatus: link.syncStatus,
    });
  }
  return [...rows.values()];
}
