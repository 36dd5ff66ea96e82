// The placement dialog in Chromium against the fake core: its texts, places
// the skill already has, the project sections, the empty case, and the plan
// it prepares with the targets in the order they were ticked.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, startHarness, type Harness } from "../harness";
import { configurationWith, openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const writer = sample.skillSummary({ id: "writer", title: "Writer", publisherName: "Acme", metadataStatus: "ready", publisherId: "pub-1" });
const claudeHere = {
  id: "pl-1",
  skillId: "writer",
  agentId: "claude",
  scope: "global",
  path: "/home/user/.claude/skills/writer",
  mode: "managed_copy",
  status: "healthy",
  observedHash: null,
  projectId: null,
};
const site = sample.project({ id: "p1", name: "site", path: "/home/user/site", agentIds: ["codex"] });

interface Setup {
  agents?: Record<string, string>;
  confirmed?: boolean;
  projects?: unknown[];
  placements?: unknown[];
}

function core({ agents = {}, confirmed = true, projects = [], placements = [] }: Setup) {
  return new FakeCore()
    .answer("get_app_state", sample.appState({ skills: [writer], publishers: [sample.publisher()] }))
    .answer("get_folder_configuration", configurationWith(agents, { confirmed }))
    .answer("list_projects", projects)
    .answer("get_skill_detail", { skill: writer, metadata: sample.catalogMetadata({ skillId: "writer" }), placements, revisions: [] })
    .answer("read_skill_document", sample.skillDocument({ skillId: "writer" }))
    .answer("prepare_placement", sample.changePlan({ id: "plan-place", kind: "placement", operations: [sample.placeSkill()] }))
    .answer("cancel_change_plan", null);
}

const dialog = (page: Page) => page.getByRole("dialog");
const row = (page: Page, name: string) => dialog(page).getByRole("checkbox", { name, exact: true });

async function openDialog(page: Page) {
  await page.getByRole("button", { name: "Writer, Acme" }).click();
  await page.getByRole("button", { name: "Place in…" }).click();
  await dialog(page).waitFor();
}

describe("placement dialog", () => {
  it("names the skill, locks the places it has and prepares the ticked targets in order", async () => {
    const fake = core({
      agents: { claude: "/home/user/.claude/skills", cursor: "/home/user/.cursor/skills" },
      projects: [site, sample.project({ id: "p2", name: "blog", agentIds: [] })],
      placements: [claudeHere],
    });
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openDialog(page);
    expect(await dialog(page).getByRole("heading", { name: "Place “Writer”" }).count()).toBe(1);
    expect(await dialog(page).locator(".qm-dialog-text").first().textContent()).toBe(
      "Quenmarrow copies the skill into each folder you choose as writer/. You review the plan before anything changes.",
    );
    expect(await dialog(page).locator("code").textContent()).toBe("writer/");
    const review = dialog(page).getByRole("button", { name: "Review copy plan" });
    expect(await row(page, "Claude Code").isChecked()).toBe(true);
    expect(await row(page, "Claude Code").isDisabled()).toBe(true);
    expect(await dialog(page).getByText("Already here").count()).toBe(1);
    expect(await review.isDisabled()).toBe(true);
    expect(await dialog(page).getByText("Choose this project’s agent folders in Settings.").count()).toBe(1);
    await screenshot(page, "placement-dialog");

    await dialog(page).getByText("site · Codex").click();
    await dialog(page).getByText("Cursor", { exact: true }).click();
    await review.click();
    await dialog(page).getByRole("heading", { name: "placement" }).waitFor();
    expect(fake.callsOf("prepare_placement").map((call) => call.args)).toEqual([
      {
        skillId: "writer",
        targets: [
          { kind: "project", projectId: "p1", agentId: "codex" },
          { kind: "agent", agentId: "cursor" },
        ],
      },
    ]);
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Place in…" }).click();
    await dialog(page).waitFor();
    expect(await row(page, "Cursor").isChecked()).toBe(false);
    expect(await row(page, "site · Codex").isChecked()).toBe(false);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("lists only projects while the folders are unconfirmed", async () => {
    const opened = await openShell(harness, core({ agents: { claude: "/home/user/.claude/skills" }, confirmed: false, projects: [site] }));
    const { page } = opened;
    await openDialog(page);
    expect(await dialog(page).getByRole("checkbox").count()).toBe(1);
    expect(await dialog(page).getByText("Agent folders").count()).toBe(0);
    expect(await row(page, "site · Codex").count()).toBe(1);
    expect(await dialog(page).getByText("/home/user/site/.codex/skills").count()).toBe(1);
    await opened.close();
  });

  it("offers only Open Settings when there is nowhere to place", async () => {
    const opened = await openShell(harness, core({ projects: [sample.project({ agentIds: [] })] }));
    const { page } = opened;
    await openDialog(page);
    expect(await dialog(page).getByText("Add an agent folder or a project in Settings to choose where this skill goes.").count()).toBe(1);
    expect(await dialog(page).getByRole("checkbox").count()).toBe(0);
    await dialog(page).getByRole("button", { name: "Open Settings" }).click();
    await page.getByRole("dialog", { name: /^Place/ }).waitFor({ state: "detached" });
    await page.getByRole("dialog", { name: "Settings" }).getByRole("region", { name: "Projects" }).waitFor();
    await opened.close();
  });
});
