// What the write queue keeps with a queued write and answers for it.
import type { WriteAck } from "../../cloud/records";
import type { CloudSkillRow, MetadataProposal } from "../rows";
import type { SyncScope } from "../collections";

export type WriteKind = "update" | "restore" | "favorite";

export type MutationName = "updateSkillMetadata" | "restoreSkillMetadata" | "setFavorite";

export const mutationOf: Record<WriteKind, MutationName> = {
  update: "updateSkillMetadata",
  restore: "restoreSkillMetadata",
  favorite: "setFavorite",
};

export interface WriteMetadata {
  kind: WriteKind;
  skillId: string;
  slug: string;
  body: Record<string, unknown>;
  proposal?: MetadataProposal;
  baseline?: CloudSkillRow;
  scope: SyncScope;
  version?: number;
  favorite?: boolean;
  resolvesConflict?: { proposal: MetadataProposal };
  clientId: string;
  acknowledgedWrite?: WriteAck;
}

export interface AckChainEntry {
  transactionId: string;
  expected: number;
  version: number;
  clientId?: string;
}

export interface AwaitingEntry {
  transactionId: string;
  skillId: string;
  txid: number;
  mutation: MutationName;
  metadataVersion?: number;
  baselineVersion?: number;
  alreadyApplied?: boolean;
  favorite?: boolean;
}

export type WriteConfirmation =
  | { status: "confirmed" }
  | { status: "confirmed" | "awaiting-confirmation"; txid: number };

export interface StorageDiagnostic {
  code: string;
  mode: "offline" | "online-only";
  message: string;
}

export interface WriteRejection {
  kind: WriteKind;
  skillId: string;
  slug: string;
  proposal?: MetadataProposal;
  favorite?: boolean;
  code: string;
}
