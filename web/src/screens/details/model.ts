// The details panel's pure model: the trail, the hash of the revision the
// viewer shows, revision labels, the notices by sync state, the cloud-name
// rule of the upload banner, and the dates and relative times.
import type { AppState, SkillDetail, SkillDocument, SkillSummary } from "../../records";
import { localIdOf } from "../shell/derived";
import type { SyncState } from "../library";

export function publisherNameOf(skill: SkillSummary, catalog: AppState | null): string | null {
  return catalog?.publishers.find((publisher) => publisher.id === skill.publisherId)?.displayName ?? null;
}

export function packNameOf(skill: SkillSummary, catalog: AppState | null): string | null {
  return catalog?.packs.find((pack) => pack.id === skill.primaryPackId)?.displayName ?? null;
}

/** "Publisher › Pack", leaving out what the catalog does not know. */
export function trailOf(skill: SkillSummary, catalog: AppState | null): string {
  return [publisherNameOf(skill, catalog), packNameOf(skill, catalog)].filter((part) => part !== null).join(" › ");
}

/** The library's current revision of this skill, or none for a cloud skill not on this computer. */
export function currentRevisionHash(
  skill: SkillSummary,
  detail: SkillDetail | null,
  localSkills: readonly SkillSummary[],
): string | null {
  const localId = localIdOf(skill);
  const organization = skill.cloud?.organizationId;
  const sameOrganization = (other: SkillSummary) => !skill.cloud || other.cloud?.organizationId === organization;
  if (localId !== null) {
    if (detail && detail.skill.id === localId && sameOrganization(detail.skill)) return detail.skill.currentRevisionHash;
    const local = localSkills.find((other) => other.id === localId && sameOrganization(other));
    if (local) return local.currentRevisionHash;
  }
  return skill.cloud ? null : skill.currentRevisionHash;
}

type DocumentKind = Pick<SkillDocument, "source" | "isCurrent" | "contentHash">;

export function revisionLabel(document: DocumentKind): string {
  const h = document.contentHash.slice(0, 12);
  if (document.source === "source") return `unmanaged source ${h}`;
  return document.isCurrent ? `${h} (current)` : h;
}

export function revisionNote(document: DocumentKind): string {
  if (document.source === "source") return "Unmanaged source";
  return document.isCurrent ? "Current revision" : `Earlier revision ${document.contentHash.slice(0, 12)}`;
}

export const isEarlierRevision = (document: DocumentKind) => document.source === "revision" && !document.isCurrent;

export interface Notice {
  tone: "warning" | "danger";
  text: string;
  /** "Stop pinning" for a pinned skill, "Open Review" for local changes. */
  action: "unpin" | "review" | null;
}

export function noticeOf(skill: SkillSummary, syncState: SyncState): Notice | null {
  const link = skill.cloud;
  if (syncState === "update_available" && link) {
    const pinned = link.pinnedRevisionId !== null;
    const version =
      link.cloudRevisionVersion !== null ? ` · v${link.cloudRevisionVersion} is in your cloud library.` : " in your cloud library.";
    const after = pinned
      ? "Automatic updates keep the revision you chose. Review the update to see what changes before you take it."
      : "Updating refreshes every copy on this computer; copies you edited wait in Review.";
    return { tone: "warning", text: `${pinned ? "Pinned" : "Update available"}${version} ${after}`, action: pinned ? "unpin" : null };
  }
  if (syncState === "local_changes")
    return {
      tone: "danger",
      text: "This skill was changed on this computer. Decide in Review whether to keep your changes or take the cloud version.",
      action: "review",
    };
  return null;
}

/** What the upload banner's field keeps of a keystroke. */
export const cloudNameOf = (text: string) => text.trim().toLowerCase();
export const isValidCloudName = (name: string) => /^[a-z0-9][a-z0-9-]{0,79}$/.test(name);

const dateFormat: Intl.DateTimeFormatOptions = { year: "numeric", month: "short", day: "numeric" };

/** The locale date of a timestamp; text that is not a date stays as it is. */
export function dateText(value: string): string {
  const time = Date.parse(value);
  return Number.isNaN(time) ? value : new Date(time).toLocaleDateString(undefined, dateFormat);
}

const near = (value: number) => Math.floor(value + 0.5);
const plural = (count: number) => (count === 1 ? "" : "s");

export function relativeTime(value: string, now: number = Date.now()): string {
  const time = Date.parse(value);
  if (Number.isNaN(time)) return value;
  const seconds = near((now - time) / 1000);
  if (seconds < 45) return "just now";
  const minutes = near(seconds / 60);
  if (minutes < 60) return `${minutes} minute${plural(minutes)} ago`;
  const hours = near(minutes / 60);
  if (hours < 24) return `${hours} hour${plural(hours)} ago`;
  const days = near(hours / 24);
  if (days === 1) return "yesterday";
  if (days < 14) return `${days} days ago`;
  return dateText(value);
}
