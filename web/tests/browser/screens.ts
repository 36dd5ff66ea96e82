// Helpers of the screen suites: open the app on a scripted fake core, wait for
// the shell, and save a screenshot into artifacts/ (git-ignored). Every
// screenshot is a scene, so axe-core checks it too.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { FakeCore, openPage, waitForHydration, type Harness, type OpenedPage } from "./harness";
import { expectAccessible } from "./harness/axe";
import { webRoot } from "./harness/paths";
import * as sample from "../support/records";

export const artifactsDir = join(webRoot, "tests", "browser", "artifacts");

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
  await expectAccessible(page, name);
}

const labels: Record<string, string> = {
  claude: "Claude Code",
  codex: "Codex",
  cursor: "Cursor",
  muse: "Muse Code",
  agents: "Shared .agents",
};

/** A folder configuration with the labels the core gives, some agents enabled. */
export function configurationWith(enabled: Record<string, string>, overrides: Record<string, unknown> = {}) {
  const base = sample.folderConfiguration(overrides);
  return {
    ...base,
    agents: Object.keys(labels).map((id) => ({ id, label: labels[id], path: enabled[id] ?? null })),
  };
}

export async function openApp(harness: Harness, core = new FakeCore(), colorScheme: "light" | "dark" = "light"): Promise<OpenedPage> {
  const opened = await openPage(harness, { core, colorScheme });
  await waitForHydration(opened.page);
  return opened;
}

/** Opens the app and waits for the signed-in shell's main column. */
export async function openShell(harness: Harness, core = new FakeCore(), title = "Skills"): Promise<OpenedPage> {
  const opened = await openApp(harness, core);
  await opened.page.getByRole("main", { name: title }).waitFor();
  return opened;
}
