// The review screen in Chromium against the fake core: the cards of every
// kind and what they offer, the "Review details" pane with its previews,
// facts and metadata differences, and each decision's command and texts.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, fail, ok, startHarness, type Envelope, type Harness } from "../harness";
import { openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const token = "c".repeat(32);
const failure = (message: string) => ({ code: "CONFLICT", message, recoverable: true });
const writer = sample.skillSummary({ id: "skill-1", title: "Writer" });

const textEntry = (overrides: Record<string, unknown> = {}) => ({
  path: "SKILL.md",
  kind: "modified",
  binary: false,
  beforeSize: 10,
  afterSize: 12,
  beforeHash: null,
  afterHash: null,
  beforeText: "old text",
  afterText: "new text",
  unifiedDiff: "@@ -1 +1 @@\n-old text\n+new text",
  ...overrides,
});
const binaryEntry = {
  path: "logo.png",
  kind: "added",
  binary: true,
  beforeSize: 10,
  afterSize: null,
  beforeHash: null,
  afterHash: null,
  beforeText: null,
  afterText: null,
  unifiedDiff: null,
};
const diffOf = (entries: unknown[]) => ({
  addedCount: entries.filter((entry) => (entry as { kind: string }).kind === "added").length,
  removedCount: 0,
  modifiedCount: entries.filter((entry) => (entry as { kind: string }).kind === "modified").length,
  entries,
});

const updateDetails = (overrides: Record<string, unknown> = {}) => ({
  skillId: "skill-1",
  organizationId: "org-1",
  cloudSkillId: "cloud-1",
  slug: "writer",
  reason: "pinned",
  summary: "Writer v4 is ready",
  candidate: { revisionId: "12345678deadbeef", contentHash: sample.hashA, version: 4 },
  installedVersion: 3,
  reviewToken: token,
  installedHash: sample.hashA,
  localHash: sample.hashB,
  destinations: [
    { placementId: "pl-e", agentId: "claude", path: "/home/u/.claude/skills/writer", hash: null, localEdits: true },
    { placementId: "pl-r", agentId: "codex", path: "/home/u/.codex/skills/writer", hash: null, localEdits: false },
  ],
  ...overrides,
});
const failedDetails = {
  skillId: "skill-1",
  planId: "plan-9",
  planKind: "cloud_update",
  reason: "failed",
  summary: "The update of Writer did not finish.",
  message: "Disk full",
  copies: ["/home/u/.claude/skills/writer"],
  workingState: "restored",
  copyStates: [
    { path: "/home/u/.claude/skills/writer", state: "kept_concurrent_change" },
    { path: "/home/u/.codex/skills/writer", state: "recovery_pending" },
  ],
};

const item = (id: string, kind: string, details: unknown, overrides: Record<string, unknown> = {}) =>
  sample.reviewItem({ id, kind, details, placementId: `pl-${id}`, ...overrides });

/** One item of each kind, in the Part's table order. */
const everyKind = [
  item("external", "external_change", { path: "/home/u/x", reviewToken: token, diff: diffOf([textEntry()]) }),
  item("drift", "drift", { path: "/home/u/x", observedHash: sample.hashB, expectedHash: sample.hashA }),
  item("duplicate", "duplicate", { summary: "Two copies of Writer" }),
  item("missing", "missing", { message: "The source folder is gone" }),
  item("broken", "broken_placement", { reason: "The link points nowhere" }),
  item("source", "source_issue", {}),
  item("identity", "metadata_required", { summary: "Writer needs a name and publisher" }),
  item("rollback", "rollback_conflict", {}),
  item("local", "local_changes", { path: "/home/u/y", reviewToken: token, diff: diffOf([textEntry(), binaryEntry]) }),
  item("meta", "metadata_conflict", { ...sample.metadataConflictDetails(), cloudMetadataVersion: 3 }),
  item("update", "update_review", updateDetails({ diff: diffOf([textEntry()]) }), { placementId: null }),
  item("failed", "update_failed", failedDetails),
];

const badges: [string, string, string][] = [
  ["external_change", "Local change", "info"],
  ["drift", "Changed placement", "warning"],
  ["duplicate", "Duplicate", "warning"],
  ["missing", "Missing source", "danger"],
  ["broken_placement", "Broken placement", "danger"],
  ["source_issue", "Source issue", "danger"],
  ["metadata_required", "Needs identity", "neutral"],
  ["rollback_conflict", "Restore conflict", "danger"],
  ["local_changes", "Edited here", "info"],
  ["metadata_conflict", "Metadata conflict", "warning"],
  ["update_review", "Update to review", "info"],
  ["update_failed", "Update did not finish", "danger"],
];

function core(items: unknown[], skills: unknown[] = [writer]) {
  return new FakeCore()
    .answer("get_app_state", sample.appState({ skills, reviewCount: items.length }))
    .answer("list_review_items", items)
    .answer("cancel_change_plan", null);
}

const pane = (page: Page) => page.getByRole("complementary", { name: "Review details" });
const card = (page: Page, kind: string) => page.locator(`article[data-kind="${kind}"]`);
const toast = (page: Page, title: string) => page.locator(".cn-toast").filter({ hasText: title });

async function openReview(page: Page) {
  await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: /^Review/ }).click();
  await page.getByRole("main", { name: "Review" }).waitFor();
}

async function inspect(page: Page, kind: string) {
  await card(page, kind).getByRole("button", { name: "Inspect" }).click();
  await pane(page).locator(".qm-review-pane-header").filter({ hasText: badges.find(([k]) => k === kind)![1] }).waitFor();
}

describe("review list and cards", () => {
  it("shows every kind with its label and tone, and a card and pane of each", async () => {
    const opened = await openShell(harness, core(everyKind));
    const { page } = opened;
    await openReview(page);
    for (const [kind, label, tone] of badges) {
      const badge = card(page, kind).locator(".qm-status-badge");
      expect(await badge.textContent()).toBe(label);
      expect(await badge.getAttribute("data-tone")).toBe(tone);
    }
    for (const [kind] of badges) {
      await inspect(page, kind);
      await screenshot(page, `review-${kind}`);
    }
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("hides an external change behind the local change of its placement and titles foreign skills Library", async () => {
    const items = [
      item("l1", "local_changes", { path: "/home/u/x" }, { placementId: "pl-1" }),
      item("e1", "external_change", {}, { placementId: "pl-1" }),
      item("l2", "local_changes", {}, { skillId: "other", placementId: "pl-2" }),
    ];
    const opened = await openShell(harness, core(items));
    const { page } = opened;
    await openReview(page);
    expect(await page.locator("article").count()).toBe(2);
    expect(await card(page, "external_change").count()).toBe(0);
    expect(await page.locator("article").first().locator(".qm-review-summary").textContent()).toBe("You changed Writer in /home/u/x");
    expect(await page.locator("article").nth(1).locator("h2").textContent()).toBe("Library");
    expect(await page.locator("article").nth(1).locator(".qm-review-summary").textContent()).toBe("You changed this skill");
    await opened.close();
  });

  it("shows the empty state with Refresh, which asks again", async () => {
    const fake = core([]).answer("get_app_state", sample.appState({ reviewCount: 1 }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openReview(page);
    await page.getByText("Nothing needs review").waitFor();
    expect(await page.getByText("Changes that need a decision will show up here.").count()).toBe(1);
    const before = fake.callsOf("list_review_items").length;
    await page.getByRole("main").getByRole("button", { name: "Refresh" }).click();
    await expect.poll(() => fake.callsOf("list_review_items").length).toBe(before + 1);
    await opened.close();
  });

  it("offers the update actions by reason, none without a token, and notes a naming update that waits", async () => {
    const { reviewToken: _token, ...noToken } = updateDetails({ summary: "No token here" });
    const items = [
      item("naming", "update_review", updateDetails({ reason: "naming" }), { placementId: null }),
      item("pinned", "update_review", updateDetails({ candidate: { revisionId: "12345678deadbeef", contentHash: sample.hashA, version: null } }), { skillId: "skill-2", placementId: null }),
      item("bare", "update_review", noToken, { skillId: "skill-3", placementId: null }),
      item("edit", "local_changes", {}, { placementId: "pl-9" }),
    ];
    const opened = await openShell(harness, core(items));
    const { page } = opened;
    await openReview(page);
    const naming = page.locator("article").nth(0);
    const pinned = page.locator("article").nth(1);
    const bare = page.locator("article").nth(2);
    const names = async (locator: ReturnType<Page["locator"]>) =>
      (await locator.locator("footer button").allTextContents()).filter((name) => name !== "Inspect");
    expect(await names(naming)).toEqual(["Keep installed", "Update to v4"]);
    expect(await names(pinned)).toEqual(["Stop pinning", "Update to revision 12345678"]);
    expect(await names(bare)).toEqual([]);
    expect(await bare.locator(".qm-review-summary").textContent()).toBe("No token here");
    expect(await naming.getByText(
      "A copy of this skill was changed here. Decide it in Review first (Keep mine or Take cloud version); this update waits until then.",
    ).count()).toBe(1);
    expect(await pinned.locator(".qm-review-note").count()).toBe(0);
    await bare.getByRole("button", { name: "Inspect" }).click();
    await pane(page).getByRole("heading", { name: "No token here" }).waitFor();
    expect(await pane(page).getByText("On this computer", { exact: true }).count()).toBe(0);
    expect(await pane(page).getByRole("button", { name: /Update to/ }).count()).toBe(0);
    await opened.close();
  });

  it("summarises blocked restores, metadata conflicts and declared names, and dismisses a blocked restore", async () => {
    const items = [
      item("r1", "rollback_conflict", { summary: "x" }),
      item("r2", "rollback_conflict", { message: "y" }),
      item("r3", "rollback_conflict", {}),
      item("m1", "metadata_conflict", { ...sample.metadataConflictDetails(), cloudMetadataVersion: 3 }),
      item("l1", "local_changes", { declaredName: { installed: "writer", candidate: null } }),
    ];
    const fake = core(items)
      .on("dismiss_review", (args) => (args.reviewId === "r1" ? ok(items.slice(1)) : fail(failure("This review needs a decision"))));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openReview(page);
    expect(await page.locator(".qm-review-summary").allTextContents()).toEqual([
      "x",
      "y",
      "A concurrent change blocked automatic rollback. The live path was left untouched.",
      "Metadata for Writer changed here and in the cloud (v3)",
      "You changed Writer",
    ]);
    expect(await page.locator(".qm-review-name").textContent()).toBe("Declared name changes: writer → no readable name");
    expect(await page.locator(".qm-review-name strong").evaluate((node) => node.classList.contains("qm-danger-text"))).toBe(true);
    await page.locator("article").first().getByRole("button", { name: "Inspect" }).click();
    await pane(page).getByRole("heading", { name: "x", exact: true }).waitFor();
    expect(await pane(page).getByRole("button", { name: "Dismiss" }).count()).toBe(1);
    await page.locator("article").nth(0).getByRole("button", { name: "Dismiss" }).click();
    await expect.poll(() => page.locator("article").count()).toBe(4);
    expect(fake.callsOf("dismiss_review").map((call) => call.args)).toEqual([{ reviewId: "r1" }]);
    expect(await page.locator("article").first().getAttribute("aria-current")).toBe("true");
    await page.locator("article").first().getByRole("button", { name: "Dismiss" }).click();
    await toast(page, "Could not dismiss").filter({ hasText: "This review needs a decision" }).waitFor();
    await opened.close();
  });
});

describe("detail pane", () => {
  it("shows previews whole up to 600 characters, cut after that, and words binary files", async () => {
    const longest = "a".repeat(600);
    const cut = "b".repeat(601);
    const entries = [
      textEntry({ path: "whole.md", beforeText: longest, afterText: null }),
      textEntry({ path: "cut.md", kind: "added", beforeText: null, afterText: cut, unifiedDiff: null }),
      binaryEntry,
    ];
    const items = [
      item("l1", "local_changes", { path: "/x", diff: diffOf(entries) }),
      item("u1", "update_review", updateDetails({ diff: diffOf([textEntry()]) }), { placementId: null }),
      item("d1", "drift", { path: "/x", observedHash: sample.hashB, expectedHash: sample.hashA }),
    ];
    const opened = await openShell(harness, core(items));
    const { page } = opened;
    await openReview(page);
    await inspect(page, "local_changes");
    const previews = (path: string) => pane(page).locator(".qm-review-entry").filter({ hasText: path }).locator("pre").allTextContents();
    expect(await previews("whole.md")).toEqual([longest, "No text preview is available."]);
    expect(await previews("cut.md")).toEqual(["No text preview is available.", `${"b".repeat(600)}\n…`]);
    expect(await pane(page).getByText("Binary file — 10 B → 0 B").count()).toBe(1);
    expect(await pane(page).locator(".qm-review-column-title").first().textContent()).toBe("Before");
    expect(await pane(page).locator(".qm-review-counters").innerText()).toMatch(/Added\s*2\s*Removed\s*0\s*Changed\s*1/);
    await pane(page).getByRole("button", { name: "Technical details" }).click();
    await pane(page).getByText("logo.png: binary metadata only (10 B → 0 B)").waitFor();
    await screenshot(page, "review-pane-diff");

    await inspect(page, "update_review");
    expect(await pane(page).locator(".qm-review-column-title").allTextContents()).toEqual(["On this computer", "Update"]);

    await inspect(page, "drift");
    expect(await pane(page).getByText("This review item does not include a file diff.").count()).toBe(1);
    await pane(page).getByRole("button", { name: "Technical details" }).click();
    const json = JSON.stringify({ path: "/x", observedHash: sample.hashB, expectedHash: sample.hashA }, null, 2);
    expect(await pane(page).locator(".qm-review-technical pre").textContent()).toBe(json);
    await opened.close();
  });

  it("lists metadata differences with tags and clamped notes, and says when they match", async () => {
    const conflict = sample.metadataConflictDetails({ notes: "n".repeat(181), tags: ["docs"] });
    const items = [
      item("m1", "metadata_conflict", {
        ...conflict,
        cloudMetadataVersion: 3,
        diff: { ...conflict.diff, tagsAdded: ["docs"], tagsRemoved: ["old"], notesChanged: true },
      }),
      item("m2", "metadata_conflict", {
        ...conflict,
        diff: { ...conflict.diff, titleChanged: false },
      }),
    ];
    const opened = await openShell(harness, core(items));
    const { page } = opened;
    await openReview(page);
    await page.locator("article").first().getByRole("button", { name: "Inspect" }).click();
    const tags = pane(page).getByRole("group", { name: "Tags" });
    await tags.getByText("+ docs").waitFor();
    expect(await tags.locator("s").textContent()).toBe("old");
    const notes = pane(page).getByRole("group", { name: "Notes" });
    expect(await notes.locator("[data-clamped]").count()).toBe(2);
    await notes.getByRole("button", { name: "Show more" }).click();
    expect(await notes.locator("[data-clamped]").count()).toBe(0);
    await notes.getByRole("button", { name: "Show less" }).waitFor();
    await screenshot(page, "review-pane-metadata");
    await page.locator("article").nth(1).getByRole("button", { name: "Inspect" }).click();
    await pane(page).getByText("The skill details on this computer and in the cloud match.").waitFor();
    await opened.close();
  });

  it("words the update and failure facts", async () => {
    const items = [
      item("u1", "update_review", updateDetails(), { placementId: null }),
      item("u2", "update_review", updateDetails({ installedVersion: null }), { skillId: "skill-2", placementId: null }),
      item("f1", "update_failed", failedDetails),
    ];
    const opened = await openShell(harness, core(items));
    const { page } = opened;
    await openReview(page);
    await page.locator("article").nth(0).getByRole("button", { name: "Inspect" }).click();
    const facts = pane(page).locator(".qm-review-facts");
    await facts.waitFor();
    expect(await facts.locator("dd").first().textContent()).toBe("v3 (pinned)");
    const updateTo = facts.getByText(`v4 ${"a".repeat(12)}`);
    expect(await updateTo.getAttribute("title")).toBe(sample.hashA);
    expect(await facts.locator("li").allTextContents()).toEqual([
      "Replaced · /home/u/.codex/skills/writer",
      "Edited here, left alone · /home/u/.claude/skills/writer",
    ]);
    expect(await facts.locator("li").nth(1).evaluate((node) => node.classList.contains("qm-danger-text"))).toBe(true);
    await page.locator("article").nth(1).getByRole("button", { name: "Inspect" }).click();
    await pane(page).getByText("The revision you chose (pinned)").waitFor();
    await page.locator("article").nth(2).getByRole("button", { name: "Inspect" }).click();
    await pane(page).getByText("Library copy · Put back").waitFor();
    expect(await pane(page).locator(".qm-review-facts li").allTextContents()).toEqual([
      "Changed meanwhile, kept; earlier state set aside · /home/u/.claude/skills/writer",
      "Put back when Quenmarrow next starts · /home/u/.codex/skills/writer",
    ]);
    expect(await pane(page).locator(".qm-review-message").textContent()).toBe("Disk full");
    await opened.close();
  });
});

describe("decisions", () => {
  const plan = sample.changePlan({ id: "plan-d", kind: "take_cloud", operations: [sample.refreshPlacement()] });

  it("sends each decision with its arguments; plans open the dialog, the others say what happened", async () => {
    const items = [
      item("l1", "local_changes", { path: "/x", reviewToken: token }),
      item("m1", "metadata_conflict", { ...sample.metadataConflictDetails(), cloudMetadataVersion: 3 }),
      item("n1", "update_review", updateDetails({ reason: "naming" }), { placementId: null }),
      item("e1", "external_change", {}, { placementId: "pl-e" }),
    ];
    const fake = core(items)
      .answer("resolve_local_change", plan)
      .answer("resolve_metadata_conflict", null)
      .answer("apply_update_review", plan)
      .answer("keep_installed_revision", [])
      .answer("save_external_change", plan);
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openReview(page);
    const planDialog = page.getByRole("dialog");
    const closePlan = async () => {
      await planDialog.waitFor();
      await page.keyboard.press("Escape");
      await planDialog.waitFor({ state: "detached" });
    };
    await card(page, "local_changes").getByRole("button", { name: "Keep mine" }).click();
    await closePlan();
    await card(page, "update_review").getByRole("button", { name: "Update to v4" }).click();
    await closePlan();
    await card(page, "external_change").getByRole("button", { name: "Save as revision" }).click();
    await closePlan();
    await card(page, "metadata_conflict").getByRole("button", { name: "Take cloud" }).click();
    await toast(page, "Took the cloud metadata").waitFor();
    await card(page, "update_review").getByRole("button", { name: "Keep installed" }).click();
    await toast(page, "Kept the installed revision").filter({ hasText: "It is pinned, so automatic updates leave it alone. Stop pinning it any time." }).waitFor();
    expect(fake.callsOf("resolve_local_change").map((call) => call.args)).toEqual([{ reviewId: "l1", choice: "keep_mine", reviewToken: token }]);
    expect(fake.callsOf("apply_update_review").map((call) => call.args)).toEqual([{ reviewId: "n1", consent: { reviewToken: token, candidateHash: sample.hashA } }]);
    expect(fake.callsOf("save_external_change").map((call) => call.args)).toEqual([{ reviewId: "e1", reviewToken: "" }]);
    expect(fake.callsOf("resolve_metadata_conflict").map((call) => call.args)).toEqual([{ reviewId: "m1", choice: "take_cloud" }]);
    expect(fake.callsOf("keep_installed_revision").map((call) => call.args)).toEqual([{ reviewId: "n1", reviewToken: token }]);
    expect(await pane(page).getByRole("button", { name: "Save as revision" }).count()).toBe(0);
    await opened.close();
  });

  it("reports refusals with the native text", async () => {
    const items = [
      item("l1", "local_changes", { path: "/x", reviewToken: token }),
      item("m1", "metadata_conflict", { ...sample.metadataConflictDetails(), cloudMetadataVersion: 3 }),
      item("p1", "update_review", updateDetails(), { placementId: null }),
      item("e1", "external_change", {}, { placementId: "pl-e" }),
    ];
    const refused = () => fail(failure("Changed meanwhile."));
    const fake = core(items)
      .on("resolve_local_change", refused)
      .on("resolve_metadata_conflict", refused)
      .on("apply_update_review", refused)
      .on("save_external_change", refused);
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openReview(page);
    const cases: [string, string, string][] = [
      ["local_changes", "Take cloud version", "Could not take the cloud version"],
      ["local_changes", "Keep mine", "Could not keep your version"],
      ["metadata_conflict", "Keep mine", "Could not keep your metadata"],
      ["update_review", "Update to v4", "Review the update again"],
      ["external_change", "Save as revision", "Could not prepare a revision plan"],
    ];
    for (const [kind, button, title] of cases) {
      const lists = fake.callsOf("list_review_items").length;
      await card(page, kind).getByRole("button", { name: button, exact: true }).click();
      await toast(page, title).filter({ hasText: "Changed meanwhile." }).waitFor();
      if (kind !== "metadata_conflict") await expect.poll(() => fake.callsOf("list_review_items").length).toBe(lists + 1);
    }
    await opened.close();
  });

  it("keeps the review buttons enabled while a plan confirmation runs", async () => {
    const items = [item("l1", "local_changes", { path: "/x", reviewToken: token }), item("f1", "update_failed", failedDetails)];
    const fake = core(items)
      .answer("resolve_local_change", plan)
      .on("confirm_change_plan", () => new Promise<Envelope>(() => {}));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openReview(page);
    await card(page, "local_changes").getByRole("button", { name: "Keep mine" }).click();
    await page.getByRole("dialog").getByRole("button", { name: /Apply/ }).click();
    await expect.poll(() => fake.callsOf("confirm_change_plan").length).toBe(1);
    for (const button of await page.locator("article button, aside[aria-label='Review details'] button").all())
      expect(await button.isDisabled()).toBe(false);
    await opened.close();
  });
});
