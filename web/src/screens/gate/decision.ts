// Which library gate screen, if any, replaces the content area. Asked on every
// render, so a new local state or configuration switches the screen at once.
import type { AppState, FolderConfiguration } from "../../records";

export type GateScreen = "spinner" | "unavailable" | "onboarding" | "choose-library";

export function gateScreen(localState: AppState | null, configuration: FolderConfiguration | null): GateScreen | null {
  if (!localState) return "spinner";
  switch (localState.library.status) {
    case "unavailable":
      return "unavailable";
    case "ready":
      if (!configuration) return "spinner";
      return configuration.onboardingCompleted ? null : "onboarding";
    default:
      return "choose-library";
  }
}

/** "Confirm {n} agent{s} & scan" and the line under it. */
export function confirmTexts(enabled: number): { button: string; note: string } {
  const agents = `${enabled} agent${enabled === 1 ? "" : "s"}`;
  return {
    button: `Confirm ${agents} & scan`,
    note: enabled === 0 ? "Enable at least one agent to continue." : `${agents} selected`,
  };
}
