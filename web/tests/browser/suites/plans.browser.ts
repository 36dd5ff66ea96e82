// The change-plan dialog and the imports in Chromium against the fake core:
// every operation kind on screen, the ways of closing and applying, the
// "Add skill" menu and the GitHub dialog.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, ok, startHarness, type Envelope, type Harness } from "../harness";
import { openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const failure = (message: string) => ({ code: "FILESYSTEM", message, recoverable: true });
const writer = sample.skillSummary({ id: "skill-1", title: "Writer", metadataStatus: "ready" });

const operations = {
  place: sample.placeSkill(),
  refresh: sample.refreshPlacement(),
  external: sample.externalChange(),
  restore: sample.restoreRevision({
    cloud: {
      cloudRevisionId: "rev-2",
      cloudRevisionVersion: 2,
      replacedVersion: 3,
      copies: [{ placementId: "p", agentId: "claude", projectId: null, path: "/home/user/.claude/skills/writer", action: "keep_local_edits" }],
    },
    declaredName: { installed: null, candidate: "scribe" },
  }),
  reviewed: sample.reviewedUpdate({
    reviewId: "review-1",
    reviewToken: "t",
    candidateRevisionId: "rev-4",
    candidateVersion: 4,
    pinOutcome: { kind: "pin", revisionId: "rev-4", revisionVersion: 4 },
  }),
};
const placement = sample.changePlan({ id: "plan-place", kind: "placement", operations: [operations.place] });

function core() {
  return new FakeCore()
    .answer("get_app_state", sample.appState({ skills: [writer] }))
    .answer("cancel_change_plan", null)
    .answer("get_skill_detail", { skill: writer, metadata: sample.catalogMetadata(), placements: [], revisions: [] });
}

const dialog = (page: Page) => page.getByRole("dialog");
const toast = (page: Page, title: string) => page.locator(".cn-toast").filter({ hasText: title });

async function showPlan(page: Page, fake: FakeCore, plan: unknown) {
  await fake.emit("import://prepared", { plan, source: "drop" });
  await dialog(page).waitFor();
}

describe("change-plan dialog", () => {
  it("describes every operation kind", async () => {
    const fake = core();
    const opened = await openShell(harness, fake);
    const { page } = opened;
    const plan = sample.changePlan({ kind: "cloud_update", operations: Object.values(operations) });
    await showPlan(page, fake, plan);
    const shown = dialog(page);
    expect(await shown.getByRole("heading").first().textContent()).toBe("cloud update");
    expect(await shown.getByText("Quenmarrow will apply only the listed operations.").count()).toBe(1);
    expect(await shown.locator(".qm-plan-operation").count()).toBe(5);
    expect(await shown.locator("strong").allTextContents()).toEqual(["claude", "codex", "Writer", "no readable name → scribe", "Writer"]);
    expect(await shown.getByText("Edited here: left alone, waits in Review · /home/user/.claude/skills/writer").count()).toBe(1);
    expect(await shown.getByText("Update Writer to v4, exactly the revision you reviewed").count()).toBe(1);
    await screenshot(page, "plan-operations");
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("shows an import plan of a described skill", async () => {
    const fake = core();
    const opened = await openShell(harness, fake);
    await showPlan(opened.page, fake, sample.changePlan({ kind: "local_import" }));
    expect(await dialog(opened.page).getByRole("heading").first().textContent()).toBe("local import");
    expect(await dialog(opened.page).getByText("Source: /home/user/writer · 1 files · 12 bytes").count()).toBe(1);
    await screenshot(opened.page, "plan-import");
    await opened.close();
  });

  it.each([
    ["Escape", (page: Page) => page.keyboard.press("Escape")],
    ["the close button", (page: Page) => dialog(page).getByRole("button", { name: "Close" }).click()],
    ["Cancel plan", (page: Page) => dialog(page).getByRole("button", { name: "Cancel plan" }).click()],
  ])("%s cancels the plan", async (_case, close) => {
    const fake = core();
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await showPlan(page, fake, placement);
    await close(page);
    await toast(page, "Change plan cancelled").waitFor();
    await dialog(page).waitFor({ state: "detached" });
    expect(fake.callsOf("cancel_change_plan").map((call) => call.args)).toEqual([{ planId: "plan-place" }]);
    await opened.close();
  });

  it("stays open when cancelling fails", async () => {
    const fake = core().reject("cancel_change_plan", failure("The plan is locked."));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await showPlan(page, fake, placement);
    await page.keyboard.press("Escape");
    expect(await toast(page, "Could not cancel the change plan").textContent()).toContain("The plan is locked.");
    expect(await dialog(page).count()).toBe(1);
    await opened.close();
  });

  it("does nothing on Escape while the confirmation runs", async () => {
    let answer: (envelope: Envelope) => void = () => {};
    const fake = core().on("confirm_change_plan", () => new Promise<Envelope>((resolve) => (answer = resolve)));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await showPlan(page, fake, placement);
    const apply = dialog(page).getByRole("button", { name: "Apply change plan" });
    await apply.click();
    await page.waitForFunction(() => document.querySelector('[role="dialog"] .qm-button-primary .qm-spinner') !== null);
    await page.keyboard.press("Escape");
    await page.waitForTimeout(150);
    expect(await apply.isDisabled()).toBe(true);
    expect(await dialog(page).getByRole("button", { name: "Cancel plan" }).isDisabled()).toBe(true);
    expect(fake.callsOf("cancel_change_plan")).toEqual([]);
    expect(await dialog(page).count()).toBe(1);
    answer(ok({ plan: placement, state: sample.appState({ skills: [writer] }) }));
    await toast(page, "Change plan applied").waitFor();
    await dialog(page).waitFor({ state: "detached" });
    await opened.close();
  });
});

describe("imports", () => {
  it("offers a folder import and a GitHub address in the Add skill menu", async () => {
    const fake = core().answer("choose_local_skill_import", null);
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await page.getByRole("button", { name: "Add skill" }).click();
    const menu = page.getByRole("menu", { name: "Add skill" });
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["Import folder…", "From GitHub URL…"]);
    await menu.getByRole("menuitem", { name: "Import folder…" }).click();
    await page.waitForFunction(() => document.querySelector('[role="menu"]') === null);
    expect(fake.callsOf("choose_local_skill_import")).toHaveLength(1);
    expect(await dialog(page).count()).toBe(0);
    await opened.close();
  });

  it("prepares a GitHub import from the trimmed address and keeps the text", async () => {
    const fake = core().reject("prepare_url_import", failure("GitHub did not answer."));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    const openDialog = async () => {
      await page.getByRole("button", { name: "Add skill" }).click();
      await page.getByRole("menuitem", { name: "From GitHub URL…" }).click();
      await dialog(page).waitFor();
    };
    await openDialog();
    const shown = dialog(page);
    expect(await shown.getByRole("heading", { name: "Import from GitHub URL" }).count()).toBe(1);
    expect(await shown.getByText("Quenmarrow will inspect the source and prepare a change plan before importing it.").count()).toBe(1);
    expect(await shown.getByText("Use a repository URL or a /tree/<branch>/<skill-path> URL.").count()).toBe(1);
    const field = shown.getByRole("textbox", { name: "GitHub URL" });
    expect(await field.getAttribute("placeholder")).toMatch(/\/owner\/repository$/);
    const prepare = shown.getByRole("button", { name: "Prepare import plan" });
    await field.fill("   ");
    expect(await prepare.isDisabled()).toBe(true);
    await field.fill("  https://github.com/acme/writer ");
    await screenshot(page, "plan-github-dialog");
    await prepare.click();
    expect(await toast(page, "Could not prepare URL import").textContent()).toContain("GitHub did not answer.");
    expect(fake.callsOf("prepare_url_import").map((call) => call.args)).toEqual([{ sourceUrl: "https://github.com/acme/writer" }]);
    expect(await dialog(page).count()).toBe(1);

    fake.on("prepare_url_import", () => ok(placement));
    await prepare.click();
    await dialog(page).getByRole("heading", { name: "placement" }).waitFor();
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    await openDialog();
    expect(await dialog(page).getByRole("textbox", { name: "GitHub URL" }).inputValue()).toBe("  https://github.com/acme/writer ");
    await opened.close();
  });

  it("waits for metadata when the imported skill has none", async () => {
    const fake = core()
      .answer("choose_local_skill_import", sample.changePlan())
      .answer("get_skill_detail", { skill: writer, metadata: null, placements: [], revisions: [] });
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await page.getByRole("button", { name: "Add skill" }).click();
    await page.getByRole("menuitem", { name: "Import folder…" }).click();
    expect(await toast(page, "Add library metadata to continue").textContent()).toContain(
      "The staged artifact remains unchanged while you describe it.",
    );
    await page.getByRole("main", { name: "On this computer" }).waitFor();
    expect(await dialog(page).count()).toBe(0);
    expect(fake.callsOf("cancel_change_plan")).toEqual([]);
    await opened.close();
  });
});

