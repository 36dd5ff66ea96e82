// Toast notifications: `toast` to show one, `Toaster` to render them.
export { toast } from "./store";
export type { ToastAction, ToastKind, ToastOptions } from "./store";
export { Toaster } from "./Toaster";
