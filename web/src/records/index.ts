// The records-and-contract module: every schema the page checks core values
// against, and their types. Import schemas from here.
export { z } from "./zod";
export * from "./catalog";
export * from "./cloud";
export * from "./library";
export * from "./diffs";
export * from "./reviews";
export * from "./plans";
export * from "./skillDocument";
export * from "./results";
export * from "./eventPayloads";
export * from "./cloudChecks";
export * from "./domainErrorDto";
