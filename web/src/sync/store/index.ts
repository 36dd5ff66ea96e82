// The collection store: collections, optimistic transactions, shape-fed sync,
// live views and the persistence seam.
export { Collection, createCollection, type CollectionConfig } from "./collection";
export { Transaction, createTransaction } from "./transaction";
export { shapeSource, type ShapeOptions } from "./shapeSource";
export { LiveView, liveView } from "./liveView";
export { JoinView, joinView, type Join, type JoinPrimary, type JoinSource, type JoinViewConfig } from "./joinView";
export type * from "./types";
