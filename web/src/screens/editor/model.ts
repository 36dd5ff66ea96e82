// The editor's pure parts: the comma lists, the fields a detail starts from,
// the pack rules, the save payload and when matching is offered.
import type { SkillMetadataInput } from "../../api/inputs";
import type { AppState, Pack, SkillCatalogMetadata, SkillDetail, SkillSummary } from "../../records";

/** Splits at commas, trims, drops empty items and repeats (the first one stays). */
export function parseList(text: string): string[] {
  const items: string[] = [];
  for (const part of text.split(",")) {
    const item = part.trim();
    if (item !== "" && !items.includes(item)) items.push(item);
  }
  return items;
}

export interface EditorFields {
  displayName: string;
  shortDescription: string;
  longDescription: string;
  publisherId: string | null;
  primaryPackId: string | null;
  packIds: string[];
  categories: string;
  tags: string;
  compatibleAgents: string;
  notes: string;
  favorite: boolean;
}

export function fieldsOf(metadata: SkillCatalogMetadata | null): EditorFields {
  return {
    displayName: metadata?.displayName ?? "",
    shortDescription: metadata?.shortDescription ?? "",
    longDescription: metadata?.longDescription ?? "",
    publisherId: metadata?.publisherId ?? null,
    primaryPackId: metadata?.primaryPackId ?? null,
    packIds: [...(metadata?.packIds ?? [])],
    categories: (metadata?.categories ?? []).join(", "),
    tags: (metadata?.tags ?? []).join(", "),
    compatibleAgents: (metadata?.compatibleAgents ?? []).join(", "),
    notes: metadata?.notes ?? "",
    favorite: metadata?.favorite ?? false,
  };
}

export const limits = { displayName: 120, shortDescription: 280, longText: 5000 } as const;

export function packChoicesOf(state: AppState, publisherId: string | null): Pack[] {
  return publisherId === null ? [] : state.packs.filter((pack) => pack.publisherId === publisherId);
}

/** Keeps the primary pack and the memberships only where they are among `choices`. */
export function keepPacks(fields: EditorFields, choices: readonly Pack[]): EditorFields {
  const ids = new Set(choices.map((pack) => pack.id));
  const primaryPackId = fields.primaryPackId !== null && ids.has(fields.primaryPackId) ? fields.primaryPackId : null;
  const packIds = fields.packIds.filter((id) => ids.has(id));
  if (primaryPackId === fields.primaryPackId && packIds.length === fields.packIds.length) return fields;
  return { ...fields, primaryPackId, packIds };
}

export function choosePrimaryPack(fields: EditorFields, packId: string | null): EditorFields {
  const packIds = packId === null || fields.packIds.includes(packId) ? fields.packIds : [...fields.packIds, packId];
  return { ...fields, primaryPackId: packId, packIds };
}

export function missingFields(fields: EditorFields): string[] {
  const missing: string[] = [];
  if (fields.displayName.trim() === "") missing.push("Display name is required.");
  if (fields.publisherId === null) missing.push("Publisher is required.");
  return missing;
}

const orNull = (text: string) => (text.trim() === "" ? null : text.trim());

export function metadataInput(
  skillId: string,
  fields: EditorFields,
  metadata: SkillCatalogMetadata | null,
): SkillMetadataInput {
  return {
    skillId,
    displayName: fields.displayName.trim(),
    shortDescription: orNull(fields.shortDescription),
    longDescription: orNull(fields.longDescription),
    publisherId: fields.publisherId ?? "",
    primaryPackId: fields.primaryPackId,
    packIds: fields.packIds,
    artwork: metadata?.artwork ?? null,
    categories: parseList(fields.categories),
    tags: parseList(fields.tags),
    compatibleAgents: parseList(fields.compatibleAgents),
    notes: orNull(fields.notes),
    favorite: fields.favorite,
  };
}

/** The skills an unmanaged discovery may be matched to; empty when matching is not offered. */
export function matchCandidates(detail: SkillDetail, state: AppState): SkillSummary[] {
  const discovery =
    detail.metadata === null &&
    detail.revisions.length === 0 &&
    detail.placements.length > 0 &&
    detail.placements.every((placement) => placement.mode === "unmanaged");
  if (!discovery) return [];
  return state.skills.filter((skill) => skill.id !== detail.skill.id && skill.metadataStatus === "ready");
}

/** The error's own message, else the fixed text of the failed step. */
export function messageOr(error: unknown, fallback: string): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return fallback;
}
