// The front-end sync runtime's light parts; `startDesktopSync` itself is
// reached only through `import()` so that it is built as its own module.
export { syncRetryDelay } from "./retryDelay";
export { singleWindowLeadership } from "./leadership";
export { installedCloudSkills } from "./installedRows";
export { DesktopSyncController, type ControllerInputs, type ControllerOptions } from "./controller";
export type * from "./types";
