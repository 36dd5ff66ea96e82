// The command client and the argument types it takes.
export { desktopApi } from "./desktopApi";
export type { DesktopApi } from "./desktopApi";
export { invokeChecked } from "./invokeChecked";
export type { ResultCheck } from "./invokeChecked";
export type * from "./inputs";
