// A skill's sync state and its status label. The label is the first rule that
// applies, so a missing-metadata skill reads "Needs details" whatever else holds.
import type { SkillSummary } from "../../records";

export type SyncState =
  | "local"
  | "cloud_only"
  | "downloading"
  | "downloaded"
  | "update_available"
  | "updating"
  | "local_changes";

export function syncStateOf(skill: SkillSummary, downloading: readonly string[]): SyncState {
  const link = skill.cloud;
  if (!link) return "local";
  if (downloading.includes(link.cloudSkillId))
    return link.syncStatus === "update_available" || link.syncStatus === "updating" ? "updating" : "downloading";
  return link.syncStatus as SyncState;
}

export type Tone = "success" | "info" | "warning" | "danger" | "neutral";
export type LabelColour = "rose" | "blue" | "yellow" | "soft" | "lime" | "cyan";

export interface StatusLabel {
  label: string;
  colour: LabelColour;
  tone: Tone;
}

const label = (text: string, colour: LabelColour, tone: Tone): StatusLabel => ({ label: text, colour, tone });

export function statusLabel(skill: SkillSummary, downloading: readonly string[]): StatusLabel {
  if (skill.metadataStatus === "required") return label("Needs details", "rose", "danger");
  if (skill.uploadStatus === "pending") return label("Uploading…", "blue", "info");
  if (skill.uploadStatus === "failed") return label("Not uploaded", "rose", "danger");
  if (skill.uploadStatus === "conflict") return label("Name taken in cloud", "yellow", "warning");
  const pinned = skill.cloud?.pinnedRevisionId != null;
  switch (syncStateOf(skill, downloading)) {
    case "cloud_only":
      return label("In the cloud", "soft", "neutral");
    case "downloading":
      return label("Downloading…", "blue", "info");
    case "downloaded":
      return pinned ? label("Pinned", "lime", "success") : label("Downloaded", "lime", "success");
    case "update_available":
      return pinned ? label("Pinned", "yellow", "warning") : label("Update available", "yellow", "warning");
    case "updating":
      return label("Updating…", "blue", "info");
    case "local_changes":
      return label("Changed here", "rose", "danger");
    case "local":
      break;
  }
  if (skill.status === "unmanaged") return label("Found", "cyan", "info");
  if (skill.status === "drifted") return label("Drifted", "yellow", "warning");
  if (skill.status === "broken") return label("Broken", "rose", "danger");
  return label("On this computer", "cyan", "info");
}
