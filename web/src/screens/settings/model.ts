// The settings dialog's wording and small rules as pure functions: its
// sections, the interval text, the project agent lists, the theme choice and
// the update dialog's title and text.
import type { ReleaseStatus, UpdateCheckResult } from "../../records";
import type { ThemePreference } from "../../app/theme";
import { errorText } from "../errorText";

export type SectionId = "folders" | "projects" | "account" | "app";

export const sections: readonly { id: SectionId; label: string }[] = [
  { id: "folders", label: "Library & agents" },
  { id: "projects", label: "Projects" },
  { id: "account", label: "Account" },
  { id: "app", label: "Appearance & updates" },
];

/** The shell's section when it names one of the four, else the first. */
export const sectionOf = (id: string): SectionId => sections.find((section) => section.id === id)?.id ?? "folders";

/** "1 hour", "2 hours", "90 minutes", "1 minute". */
export function intervalText(minutes: number): string {
  if (minutes % 60 === 0) {
    const hours = minutes / 60;
    return `${hours} hour${hours === 1 ? "" : "s"}`;
  }
  return `${minutes} minute${minutes === 1 ? "" : "s"}`;
}

/** Ticking appends the agent, unticking removes it; the order is otherwise kept. */
export function toggledAgents(agentIds: readonly string[], agentId: string, on: boolean): string[] {
  const without = agentIds.filter((id) => id !== agentId);
  return on ? [...without, agentId] : without;
}

export const uploadCardText = (count: number) =>
  `${count === 1 ? "1 skill is" : `${count} skills are`} only on this computer. Choose which ones to add to your cloud library.`;

export const themeChoices: readonly { id: ThemePreference; label: string }[] = [
  { id: "light", label: "Light" },
  { id: "dark", label: "Dark" },
  { id: "system", label: "System" },
];

/** The stored preference, "system" for any other stored text. */
export const themeShown = (stored: string): ThemePreference =>
  stored === "light" || stored === "dark" ? stored : "system";

/** What a failed release-status request counts as. */
export const unknownRelease: ReleaseStatus = { configured: false, currentVersion: "unknown" };

export const versionText = (status: ReleaseStatus | null) => `v${status ? status.currentVersion : "…"}`;

export interface UpdateDialogText {
  title: string;
  text: string;
  spinner: boolean;
}

export function updateDialogText(
  status: ReleaseStatus | null,
  working: boolean,
  result: UpdateCheckResult | null,
): UpdateDialogText {
  if (status !== null && !status.configured)
    return {
      title: "Updates unavailable",
      text: "This local build has no trusted update source. Install an official signed release to receive updates.",
      spinner: false,
    };
  if (working && result === null)
    return { title: "Checking for updates", text: "Contacting the trusted release endpoint…", spinner: true };
  if (result?.status === "available")
    return {
      title: `Quenmarrow ${result.version} is available`,
      text: result.notes ? result.notes : "A signed update is ready to install.",
      spinner: false,
    };
  return {
    title: "Quenmarrow is up to date",
    text: `You are running the latest available version (${status?.currentVersion ?? "unknown"}).`,
    spinner: false,
  };
}

/** The error's own message, else the update fallback. */
export const updateErrorText = (error: unknown) => errorText(error, "The update check failed.");
