// Cloud requests of the page: all through the native fetch bridge, with the
// bearer token from the native core.
export { bridgeFetch, shapeKey } from "./bridgeFetch";
export type { Availability, AvailabilityCallback, FetchLike, SendBridgeRequest } from "./bridgeFetch";
export { CloudTokenSource } from "./tokenSource";
export type { RequestAccessToken } from "./tokenSource";
export { fetchCloudMetadata } from "./metadata";
export type { CloudMetadataRead, CloudMetadataRequest } from "./metadata";
export { mapWriteAnswer, sendCloudWrite, writeTimeoutError } from "./writes";
export type { CloudWrite, CloudWriteAnswer, WriteKind, WriteOutcome } from "./writes";
export { NonRetriableError, RetriableError, SyncBugError } from "./errors";
export * from "./records";
export * from "./urls";
export { cloudCollectionsApi, CollectionRequestError, createCollectionsApi } from "./collections";
export type * from "./collections";
