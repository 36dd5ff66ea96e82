// Public face of the declaration inspection.
export { inspectDeclarations } from "./inspect";
export * from "./model";
