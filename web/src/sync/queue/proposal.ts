// Which fields of a metadata proposal would change a skill row.
import { NonRetriableError } from "../../cloud/errors";
import { MetadataProposal, type CloudSkillRow } from "../rows";

/** Fields sent only when they differ from the row. */
export const comparedFields = ["title", "description", "category", "sources", "commands", "tags", "notes", "artwork"] as const;
/** Fields the row does not hold by name: sent whenever present. */
const namedFields = ["publisherName", "packName"] as const;

const differs = (row: CloudSkillRow, field: (typeof comparedFields)[number], value: unknown) =>
  JSON.stringify(value) !== JSON.stringify(row[field]);

export function checkedProposal(value: unknown): MetadataProposal {
  const parsed = MetadataProposal.safeParse(value);
  if (!parsed.success) throw new NonRetriableError("invalid_metadata_proposal");
  return parsed.data;
}

/** The proposal's fields that would change the row; the named fields always kept. */
export function changedFields(row: CloudSkillRow, proposal: MetadataProposal): MetadataProposal {
  const kept: Record<string, unknown> = {};
  for (const field of comparedFields) {
    if (proposal[field] !== undefined && differs(row, field, proposal[field])) kept[field] = proposal[field];
  }
  for (const field of namedFields) if (proposal[field] !== undefined) kept[field] = proposal[field];
  return checkedProposal(kept);
}

export const isEmpty = (proposal: MetadataProposal) => Object.keys(proposal).length === 0;

/** The row with the proposal's row fields laid over it. */
export function withProposal(row: CloudSkillRow, proposal: MetadataProposal, now: string): CloudSkillRow {
  const next: Record<string, unknown> = { ...row, updated_at: now };
  for (const field of comparedFields) if (proposal[field] !== undefined) next[field] = proposal[field];
  return next as CloudSkillRow;
}
