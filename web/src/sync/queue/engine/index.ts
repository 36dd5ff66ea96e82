// The offline transaction queue: outbox, retries, leadership and connectivity.
export { QueueEngine, stoppedError, type EngineSettings, type Mutation, type QueuedHandle } from "./engine";
export { browserConnectivity, type Connectivity } from "./connectivity";
export type { Leadership } from "./leadership";
export { memoryTexts, openOutbox, probeIndexedDb, storeName, type LocalChange, type Outbox, type StoredTransaction, type TextStore } from "./outbox";
export { engineDecision, retryDelayMs, type RetryDecision } from "./retry";
