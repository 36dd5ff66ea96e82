// The organization runtime with its offline write queue.
export { createSync, databaseKind, unavailableDiagnostic, type OrganizationSync, type SyncOptions, type SyncStatus } from "./createSync";
export type { AckChainEntry, AwaitingEntry, StorageDiagnostic, WriteConfirmation, WriteKind, WriteMetadata, WriteRejection } from "./types";
export type { Connectivity, Leadership, StoredTransaction } from "./engine";
