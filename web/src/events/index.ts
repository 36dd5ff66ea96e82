// Events pushed by the native core.
export { desktopEvents, eventNames } from "./desktopEvents";
export type { DesktopEventHandlers } from "./desktopEvents";
