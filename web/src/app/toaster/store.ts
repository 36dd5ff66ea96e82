// The toast queue: a small external store that any code may push to and the
// one Toaster renders. Toasts close themselves after their duration, except
// errors, which stay until the user has read and closed them, and loading
// toasts, which stay until they are dismissed or replaced by id.
import type { ReactNode } from "react";

export type ToastKind = "default" | "success" | "info" | "warning" | "error" | "loading";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastOptions {
  id?: string;
  description?: ReactNode;
  action?: ToastAction;
  /** Milliseconds before the toast closes itself (never for errors and loading toasts). */
  duration?: number;
}

export interface Toast {
  id: string;
  kind: ToastKind;
  title: ReactNode;
  description?: ReactNode;
  action?: ToastAction;
}

const defaultDuration = 5000;

let toasts: readonly Toast[] = [];
let nextId = 1;
const listeners = new Set<() => void>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();

function publish(next: readonly Toast[]): void {
  toasts = next;
  for (const listener of listeners) listener();
}

function show(kind: ToastKind, title: ReactNode, options: ToastOptions = {}): string {
  const id = options.id ?? `toast-${nextId++}`;
  const entry: Toast = { id, kind, title, description: options.description, action: options.action };
  const existing = toasts.findIndex((toast) => toast.id === id);
  publish(existing === -1 ? [...toasts, entry] : toasts.map((toast) => (toast.id === id ? entry : toast)));

  clearTimeout(timers.get(id));
  timers.delete(id);
  if (kind !== "loading" && kind !== "error") {
    timers.set(
      id,
      setTimeout(() => dismiss(id), options.duration ?? defaultDuration),
    );
  }
  return id;
}

function dismiss(id?: string): void {
  const gone = id === undefined ? toasts : toasts.filter((toast) => toast.id === id);
  for (const toast of gone) {
    clearTimeout(timers.get(toast.id));
    timers.delete(toast.id);
  }
  publish(id === undefined ? [] : toasts.filter((toast) => toast.id !== id));
}

export const toast = Object.assign((title: ReactNode, options?: ToastOptions) => show("default", title, options), {
  success: (title: ReactNode, options?: ToastOptions) => show("success", title, options),
  info: (title: ReactNode, options?: ToastOptions) => show("info", title, options),
  warning: (title: ReactNode, options?: ToastOptions) => show("warning", title, options),
  error: (title: ReactNode, options?: ToastOptions) => show("error", title, options),
  loading: (title: ReactNode, options?: ToastOptions) => show("loading", title, options),
  dismiss,
});

export const toastStore = {
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  snapshot: (): readonly Toast[] => toasts,
};
