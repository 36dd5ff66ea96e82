// A shell store over the fake bridge with default answers for a signed-in user
// with one ready library, and helpers to wait for its async work and read toasts.
import { toast } from "../../src/app/toaster";
import { toastStore } from "../../src/app/toaster/store";
import { createShellStore, type ShellStore } from "../../src/screens/shell/store";
import { installFakeBridge, ok, type CommandHandler, type FakeBridge } from "../support/fakeBridge";
import * as sample from "../support/records";

export interface Fixture {
  bridge: FakeBridge;
  store: ShellStore;
  unmount: () => void;
  commands: () => string[];
  toasts: () => { kind: string; title: unknown; description?: unknown; action?: { label: string; onClick(): void } }[];
  done: () => void;
}

export function defaultAnswers(bridge: FakeBridge): void {
  bridge.answer("cloud_session", () => ok({ signedIn: true, state: "signed_in" }));
  bridge.answer("cloud_organizations", () => ok([]));
  bridge.answer("cloud_library", () => ok(null));
  bridge.answer("get_app_state", () => ok(sample.appState()));
  bridge.answer("get_folder_configuration", () => ok(sample.folderConfiguration()));
  bridge.answer("list_projects", () => ok([]));
  bridge.answer("list_unpublished_skills", () => ok([]));
  bridge.answer("list_review_items", () => ok([]));
}

/** Lets every pending promise chain of the store run out. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

export async function signedInShell(answers: Record<string, CommandHandler> = {}): Promise<Fixture> {
  const bridge = installFakeBridge();
  defaultAnswers(bridge);
  for (const [cmd, handler] of Object.entries(answers)) bridge.answer(cmd, handler);
  const store = createShellStore();
  const unmount = store.mount();
  for (let i = 0; i < 5; i++) await settle();
  return {
    bridge,
    store,
    unmount,
    commands: () => bridge.calls.map((call) => call.cmd),
    toasts: () => toastStore.snapshot().map((entry) => ({ ...entry })),
    done() {
      unmount();
      bridge.remove();
      toast.dismiss();
      delete (globalThis as Record<string, unknown>).__QUENMARROW_EVENT__;
    },
  };
}

export async function drain(): Promise<void> {
  for (let i = 0; i < 5; i++) await settle();
}
