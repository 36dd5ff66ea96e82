// The skill details panel in Chromium against the fake core: header, slug,
// Escape, primary actions by sync state, notices, upload banner, facts and
// History, plan preparation and unpinning, and the document viewer.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, ok, startHarness, type Envelope, type Harness, type Script } from "../harness";
import { openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const { hashA, hashB } = sample;
const failure = (message: string) => ({ code: "FILESYSTEM", message, recoverable: true });
const publishers = [sample.publisher({ id: "pub-1", displayName: "Acme" })];
const packs = [sample.pack({ id: "pack-1", publisherId: "pub-1", displayName: "Tools" })];
const skillMd = "---\nname: scribe\ndescription: Writes release notes.\n---\n# Writer\n\nWrites release notes.\n";

const skill = (id: string, title: string, overrides: Record<string, unknown> = {}) =>
  sample.skillSummary({
    id,
    title,
    metadataStatus: "ready",
    publisherId: "pub-1",
    publisherName: "Acme",
    primaryPackId: "pack-1",
    currentRevisionHash: hashB,
    ...overrides,
  });
const cloudSkill = (id: string, title: string, link: Record<string, unknown>, overrides: Record<string, unknown> = {}) =>
  skill(id, title, { cloud: sample.cloudLink({ cloudSkillId: `c-${id}`, localSkillId: `local-${id}`, slug: id, ...link }), ...overrides });

/** Cloud skills without a local copy: one in the cloud only, one being downloaded. */
const notOnThisMac = [
  cloudSkill("a", "Alpha", { syncStatus: "cloud_only", localSkillId: null }),
  cloudSkill("b", "Bravo", { syncStatus: "downloading", localSkillId: null }),
];

const revision = (contentHash: string, isCurrent: boolean, createdAt: string) => ({
  contentHash,
  skillId: "skill-1",
  createdAt,
  fileCount: 2,
  totalBytes: 40,
  isCurrent,
});

/** Documents of a two-file skill whose current revision is hashB. */
const readDocument: Script = (args) => {
  const contentHash = (args.contentHash as string | null) ?? hashB;
  const path = (args.path as string | null) ?? "SKILL.md";
  return ok(
    sample.skillDocument({
      skillId: args.skillId,
      contentHash,
      isCurrent: contentHash === hashB,
      path,
      documents: ["SKILL.md", "docs/guide.md"],
      files: ["SKILL.md", "docs/guide.md"],
      markdown: path === "SKILL.md" ? skillMd : "# Guide\n\nRead me.\n",
      byteLength: 10,
      entrypoint: { status: "ready", markdown: skillMd },
    }),
  );
};

function core(local: unknown[], cloud: unknown[] | null = null, detail: Script | null = null) {
  const byId = new Map((local as { id: string }[]).map((entry) => [entry.id, entry]));
  return new FakeCore()
    .answer("get_app_state", sample.appState({ skills: local, publishers, packs }))
    .answer("cloud_library", cloud && sample.appState({ skills: cloud, publishers, packs }))
    .on(
      "get_skill_detail",
      detail ??
        ((args) =>
          ok({ skill: byId.get(args.skillId as string) ?? skill(args.skillId as string, "Local"), metadata: sample.catalogMetadata(), placements: [], revisions: [] })),
    )
    .on("read_skill_document", readDocument)
    .answer("cancel_change_plan", null);
}

const panel = (page: Page) => page.getByRole("complementary", { name: "Skill details" });
const toast = (page: Page, title: string) => page.locator(".cn-toast").filter({ hasText: title });
const fact = (page: Page, label: string) => panel(page).locator(".qm-fact").filter({ has: page.locator("dt", { hasText: label }) }).locator("dd");

async function open(page: Page, name: string) {
  await page.getByRole("button", { name }).click();
  await panel(page).getByRole("heading", { level: 2 }).filter({ hasText: name.split(",")[0] }).waitFor();
}

describe("header and closing", () => {
  it("shows the caption, trail, title and description, and closes", async () => {
    const skills = [
      skill("s-1", "Writer", { description: "Writes release notes." }),
      skill("s-2", "Reader", { metadataStatus: "required" }),
      skill("s-3", "Editor"),
    ];
    const opened = await openShell(harness, core(skills));
    const { page } = opened;
    await open(page, "Writer, Acme");
    expect(await panel(page).getByText("Library details").count()).toBe(1);
    expect(await panel(page).getByText("Acme › Tools").count()).toBe(1);
    expect(await panel(page).getByText("Writes release notes.", { exact: true }).count()).toBeGreaterThan(0);
    await open(page, "Reader, Acme");
    expect(await panel(page).getByText("Add a name, publisher and description so this skill can be organised.").count()).toBe(1);
    await open(page, "Editor, Acme");
    expect(await panel(page).getByText("No description.").count()).toBe(1);
    await panel(page).getByRole("button", { name: "Close skill details" }).click();
    await panel(page).waitFor({ state: "detached" });
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("closes on Escape, but only the change-plan dialog while that is open", async () => {
    const fake = core([skill("s-1", "Writer", { status: "unmanaged" })]).answer("prepare_import", sample.changePlan({ kind: "import" }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Writer, Acme");
    await panel(page).getByRole("button", { name: "Add to library" }).click();
    await page.getByRole("dialog").waitFor();
    expect(fake.callsOf("prepare_import").map((call) => call.args)).toEqual([{ skillId: "s-1" }]);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await panel(page).count()).toBe(1);
    await page.keyboard.press("Escape");
    await panel(page).waitFor({ state: "detached" });
    await opened.close();
  });
});

describe("slug", () => {
  it("copies /slug and reads Copied for two seconds; a refused clipboard leaves Copy", async () => {
    const opened = await openShell(harness, core([], [cloudSkill("writer", "Writer", { syncStatus: "downloaded" })]));
    const { page } = opened;
    await opened.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.clock.install();
    await open(page, "Writer, Acme");
    expect(await panel(page).getByText("Catalog slug").count()).toBe(1);
    expect(await panel(page).locator("code").first().textContent()).toBe("/writer");
    await panel(page).getByRole("button", { name: "Copy" }).click();
    await panel(page).getByRole("button", { name: "Copied" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("/writer");
    // The installed clock also runs on with real time, which a busy machine can
    // stretch by a good part of a second between the click and this check.
    await page.clock.runFor(1000);
    expect(await panel(page).getByRole("button", { name: "Copied" }).count()).toBe(1);
    await page.clock.runFor(1100);
    await panel(page).getByRole("button", { name: "Copy" }).waitFor();

    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error("denied"));
    });
    await panel(page).getByRole("button", { name: "Copy" }).click();
    await page.clock.runFor(100);
    expect(await panel(page).getByRole("button", { name: "Copy" }).count()).toBe(1);
    await opened.close();
  });
});

describe("primary action", () => {
  it("follows the sync state", async () => {
    const cloud = [
      ...notOnThisMac,
      cloudSkill("c", "Charlie", { syncStatus: "downloaded" }),
      cloudSkill("d", "Delta", { syncStatus: "update_available" }),
      cloudSkill("e", "Echo", { syncStatus: "update_available", pinnedRevisionId: "rev-0" }),
      cloudSkill("f", "Foxtrot", { syncStatus: "updating" }),
      cloudSkill("g", "Golf", { syncStatus: "local_changes" }),
    ];
    const opened = await openShell(harness, core([], cloud));
    const { page } = opened;
    const cases: [string, string[]][] = [
      ["Alpha", ["Download"]],
      ["Bravo", []],
      ["Charlie", ["Place in…"]],
      ["Delta", ["Update", "Place in…"]],
      ["Echo", ["Review update", "Place in…"]],
      ["Foxtrot", ["Place in…"]],
      ["Golf", ["Place in…"]],
    ];
    const texts: Record<string, string> = { Bravo: "Downloading…", Charlie: "Downloaded", Foxtrot: "Updating…" };
    for (const [title, buttons] of cases) {
      await open(page, `${title}, Acme`);
      const primary = panel(page).locator(".qm-details-primary");
      expect(await primary.getByRole("button").allTextContents(), title).toEqual(buttons);
      if (texts[title]) expect(await primary.textContent(), title).toContain(texts[title]);
    }
    await opened.close();
  });

  it.each([
    ["metadata required", { metadataStatus: "required" }, ["Add details"], null],
    ["found on disk", { status: "unmanaged" }, ["Add to library"], "prepare_import"],
    ["managed, detail loaded", {}, ["Place in…"], null],
  ])("a local skill %s", async (_case, overrides, buttons, command) => {
    const fake = core([skill("s-1", "Writer", overrides)]).answer("prepare_import", sample.changePlan());
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Writer, Acme");
    await page.waitForFunction(() => document.querySelector(".qm-facts dt")?.parentElement?.parentElement?.textContent?.includes("Placed in"));
    const primary = panel(page).locator(".qm-details-primary");
    expect(await primary.getByRole("button").allTextContents()).toEqual(buttons);
    if (command) {
      await primary.getByRole("button").first().click();
      await page.getByRole("dialog").waitFor();
      expect(fake.callsOf(command)).toHaveLength(1);
    }
    await opened.close();
  });
});

describe("notices", () => {
  it("shows an update, the pinned form with Stop pinning, and local changes with Open Review", async () => {
    const cloud = [
      cloudSkill("d", "Delta", { syncStatus: "update_available", cloudRevisionVersion: 3 }),
      cloudSkill("e", "Echo", { syncStatus: "update_available", cloudRevisionVersion: 3, pinnedRevisionId: "rev-0" }),
      cloudSkill("g", "Golf", { syncStatus: "local_changes" }),
    ];
    const fake = core([], cloud).answer("unpin_cloud_revision", sample.appState());
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Delta, Acme");
    expect(
      await panel(page)
        .getByText("Update available · v3 is in your cloud library. Updating refreshes every copy on this computer; copies you edited wait in Review.")
        .count(),
    ).toBe(1);
    await open(page, "Echo, Acme");
    const pinned = panel(page).locator(".qm-details-line").filter({ hasText: "Pinned · v3 is in your cloud library." });
    expect(await pinned.textContent()).toContain("Automatic updates keep the revision you chose. Review the update to see what changes before you take it.");
    await screenshot(page, "details-update-available-pinned");
    await pinned.getByRole("button", { name: "Stop pinning" }).click();
    expect(await toast(page, "Stopped pinning").textContent()).toContain("Automatic updates keep this skill up to date again.");
    expect(fake.callsOf("unpin_cloud_revision").map((call) => call.args)).toEqual([{ skillId: "local-e" }]);

    fake.reject("unpin_cloud_revision", failure("The cloud did not answer."));
    await pinned.getByRole("button", { name: "Stop pinning" }).click();
    expect(await toast(page, "Could not stop pinning").textContent()).toContain("The cloud did not answer.");

    await open(page, "Golf, Acme");
    const changed = panel(page).locator(".qm-details-line").filter({
      hasText: "This skill was changed on this computer. Decide in Review whether to keep your changes or take the cloud version.",
    });
    await changed.getByRole("button", { name: "Open Review" }).click();
    await page.getByRole("main", { name: "Review" }).waitFor();
    await opened.close();
  });
});

describe("upload banner", () => {
  it("shows pending and failed uploads, and Retry waits while an upload runs", async () => {
    let answer: (envelope: Envelope) => void = () => {};
    const skills = [
      skill("s-1", "Pending", { uploadStatus: "pending" }),
      skill("s-2", "Failed", { uploadStatus: "failed" }),
      skill("s-3", "Taken", { uploadStatus: "conflict" }),
    ];
    const fake = core(skills).on("set_cloud_upload_slug", () => new Promise<Envelope>((resolve) => (answer = resolve)));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Pending, Acme");
    expect(await panel(page).getByText("Uploading to your cloud library…").count()).toBe(1);
    await open(page, "Failed, Acme");
    expect(await panel(page).getByText("Not uploaded · This skill is saved on this computer but is not in your cloud library yet.").count()).toBe(1);
    expect(await panel(page).getByRole("button", { name: "Retry" }).isEnabled()).toBe(true);
    await open(page, "Taken, Acme");
    await panel(page).getByRole("textbox", { name: "New cloud name" }).fill("writer");
    await panel(page).getByRole("button", { name: "Upload as /writer" }).click();
    await open(page, "Failed, Acme");
    expect(await panel(page).getByRole("button", { name: "Retry" }).isDisabled()).toBe(true);
    answer(ok(sample.appState({ skills, publishers, packs })));
    await page.waitForFunction(() => !document.querySelector('aside [data-disabled]')?.textContent?.includes("Retry"));
    await opened.close();
  });

  it("lower-cases the name, refuses bad ones and uploads a valid one", async () => {
    const skills = [skill("s-3", "Taken", { uploadStatus: "conflict" }), skill("s-4", "Other", { uploadStatus: "conflict" })];
    const fake = core(skills).reject("set_cloud_upload_slug", failure("That name is taken too."));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Taken, Acme");
    expect(
      await panel(page)
        .getByText("Name taken in cloud · Another skill in this organization already uses this name. Choose a different one to upload it.")
        .count(),
    ).toBe(1);
    const field = panel(page).getByRole("textbox", { name: "New cloud name" });
    expect(await field.getAttribute("placeholder")).toBe("my-skill-name");
    expect(await panel(page).getByRole("button", { name: "Upload as /…" }).isDisabled()).toBe(true);
    await field.pressSequentially("My-Skill");
    expect(await field.inputValue()).toBe("my-skill");
    for (const bad of ["a b", "-ab", "a".repeat(81)]) {
      await field.fill(bad);
      expect(await panel(page).getByRole("button", { name: `Upload as /${bad}` }).isDisabled(), bad).toBe(true);
    }
    await field.fill("my-skill");
    await panel(page).getByRole("button", { name: "Upload as /my-skill" }).click();
    expect(await toast(page, "Could not use that name").textContent()).toContain("That name is taken too.");
    fake.answer("set_cloud_upload_slug", sample.appState({ skills, publishers, packs }));
    await panel(page).getByRole("button", { name: "Upload as /my-skill" }).click();
    await toast(page, "Uploading as /my-skill").waitFor();
    expect(fake.callsOf("set_cloud_upload_slug").at(-1)?.args).toEqual({ skillId: "s-3", slug: "my-skill" });
    await open(page, "Other, Acme");
    expect(await panel(page).getByRole("textbox", { name: "New cloud name" }).inputValue()).toBe("");
    await opened.close();
  });
});

describe("facts and History", () => {
  it("reads the cloud version, the revision before the update and the placements", async () => {
    const link = {
      syncStatus: "downloaded",
      cloudRevisionVersion: 3,
      cloudMetadataVersion: 2,
      localSkillId: "skill-1",
      previousRevision: { contentHash: hashA, cloudRevisionId: "rev-2", cloudRevisionVersion: 2 },
    };
    const linked = cloudSkill("w", "Writer", link);
    const placements = [
      { id: "pl-1", skillId: "skill-1", agentId: "claude", scope: "project", path: "/home/user/site/.claude/skills/writer", mode: "managed_copy", status: "healthy", observedHash: hashB, projectId: "project-1" },
      { id: "pl-2", skillId: "skill-1", agentId: "codex", scope: "global", path: "/home/user/.codex/skills/writer", mode: "managed_copy", status: "drifted", observedHash: hashA, projectId: null },
    ];
    const detail: Script = () => ok({ skill: { ...linked, id: "skill-1" }, metadata: null, placements, revisions: [] });
    const fake = core([], [linked, cloudSkill("v", "Versionless", { cloudRevisionVersion: null, localSkillId: null, syncStatus: "cloud_only" })], detail)
      .answer("list_projects", [sample.project()])
      .answer("prepare_rollback", sample.changePlan({ kind: "rollback", operations: [] }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Writer, Acme");
    expect(await fact(page, "Version").textContent()).toBe("v3 · Metadata v2");
    await fact(page, "Before the update").waitFor();
    expect(await fact(page, "Before the update").textContent()).toContain("v2 is still on this computer");
    const lines = fact(page, "Placed in").locator("li");
    expect(await lines.allTextContents()).toEqual(["site · Claude Code", "Codex drifted"]);
    const colour = await lines.nth(1).locator(".qm-danger-text").evaluate((node) => getComputedStyle(node).color);
    expect(colour).toBe(await page.evaluate(() => getComputedStyle(document.body).getPropertyValue("--destructive") && getComputedStyle(document.querySelector(".qm-danger-text")!).color));
    expect(await lines.nth(0).locator(".qm-danger-text").count()).toBe(0);
    await fact(page, "Before the update").getByRole("button", { name: "Restore v2…" }).click();
    await page.getByRole("dialog", { name: "Restore earlier version" }).waitFor();
    expect(fake.callsOf("prepare_rollback").map((call) => call.args)).toEqual([{ skillId: "skill-1" }]);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await open(page, "Versionless, Acme");
    expect(await fact(page, "Version").textContent()).toBe("No version");
    await opened.close();
  });

  it("reads the source and an empty placement list", async () => {
    const skills = [skill("s-1", "Plugin", { readOnly: true, sourceKind: "plugin" }), skill("s-2", "Mine")];
    const opened = await openShell(harness, core(skills));
    const { page } = opened;
    await open(page, "Plugin, Acme");
    expect(await fact(page, "Source").textContent()).toBe("Read-only plugin source");
    await open(page, "Mine, Acme");
    expect(await fact(page, "Source").textContent()).toBe("Only on this computer");
    await fact(page, "Placed in").waitFor();
    expect(await fact(page, "Placed in").textContent()).toBe("Not placed yet");
    expect(await panel(page).getByRole("button", { name: "Edit details" }).count()).toBe(1);
    await opened.close();
  });

  it("lists the revisions, views one and prepares a restore", async () => {
    const local = skill("skill-1", "Writer");
    const revisions = [revision(hashB, true, "2025-03-02T10:00:00Z"), revision(hashA, false, "2025-02-01T10:00:00Z"), revision("c".repeat(64), false, "2025-01-01T10:00:00Z")];
    const fake = core([local, skill("s-2", "Single")], null, (args) =>
      ok({ skill: args.skillId === "skill-1" ? local : skill("s-2", "Single"), metadata: null, placements: [], revisions: args.skillId === "skill-1" ? revisions : revisions.slice(0, 1) }),
    ).answer("prepare_restore", sample.changePlan({ kind: "restore", operations: [] }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Single, Acme");
    await fact(page, "Placed in").waitFor();
    expect(await panel(page).getByText(/^History/).count()).toBe(0);
    await open(page, "Writer, Acme");
    await panel(page).getByRole("button", { name: "History · 3 versions on this computer" }).click();
    const date = await page.evaluate(() => new Date("2025-02-01T10:00:00Z").toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" }));
    expect(await panel(page).getByRole("button", { name: "View current version" }).count()).toBe(1);
    expect(await panel(page).getByText(`${date} · 2 files`).count()).toBe(1);
    await panel(page).locator(".qm-history-list li").nth(1).getByRole("button", { name: "Restore" }).click();
    await page.getByRole("dialog").waitFor();
    expect(fake.callsOf("prepare_restore").map((call) => call.args)).toEqual([{ skillId: "skill-1", contentHash: hashA }]);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await panel(page).getByRole("button", { name: `View version from ${date}` }).click();
    await panel(page).getByText("Earlier revision aaaaaaaaaaaa").waitFor();
    await opened.close();
  });

  it("a failed preparation needs attention and refreshes state and reviews", async () => {
    const fake = core([skill("s-1", "Writer", { status: "unmanaged" })]).reject("prepare_import", failure("The folder moved."));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Writer, Acme");
    const before = fake.calls.length;
    await panel(page).getByRole("button", { name: "Add to library" }).click();
    expect(await toast(page, "Could not prepare change plan").textContent()).toContain("The folder moved.");
    expect(await page.getByRole("alert").filter({ hasText: "The operation needs attention" }).textContent()).toContain("The folder moved.");
    const after = fake.calls.slice(before).map((call) => call.cmd);
    expect(after).toEqual(expect.arrayContaining(["prepare_import", "get_app_state", "list_review_items"]));
    await opened.close();
  });
});

describe("cloud skills not on this computer", () => {
  it("shows no viewer, only the note about downloading", async () => {
    const fake = core([], notOnThisMac);
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Alpha, Acme");
    expect(
      await panel(page).getByText("This skill is in your cloud library. Download it to read every file and copy it into your agents.").count(),
    ).toBe(1);
    await screenshot(page, "details-cloud-only");
    await open(page, "Bravo, Acme");
    expect(await panel(page).getByText("Downloading and verifying the skill files…").count()).toBe(1);
    expect(fake.callsOf("read_skill_document")).toEqual([]);
    expect(await panel(page).getByRole("region", { name: "Skill document" }).count()).toBe(0);
    await opened.close();
  });
});

describe("document viewer", () => {
  it("loads, then shows the document with its files and assessment", async () => {
    let answer: (envelope: Envelope) => void = () => {};
    const linked = cloudSkill("writer", "Writer", { syncStatus: "downloaded", localSkillId: "skill-1", cloudRevisionHash: hashA });
    const local = skill("skill-1", "Writer", { currentRevisionHash: hashA, cloud: sample.cloudLink({ localSkillId: "skill-1" }) });
    const fake = core([local], [linked]).on(
      "read_skill_document",
      (args) =>
        new Promise<Envelope>((resolve) => {
          answer = (envelope) => resolve(envelope);
          void args;
        }),
    );
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Writer, Acme");
    await panel(page).getByText("Loading the skill…").waitFor();
    expect(fake.callsOf("read_skill_document").at(-1)?.args).toEqual({ skillId: "skill-1", contentHash: hashA, path: null });
    const document = readDocument({ skillId: "skill-1", contentHash: hashA, path: null }) as { ok: true; value: object };
    answer(ok({ ...document.value, isCurrent: true }));
    await panel(page).getByRole("heading", { name: "Format and compatibility" }).waitFor();
    const files = panel(page).getByRole("navigation", { name: "Skill files" });
    expect(await files.getByText("2 files").count()).toBe(1);
    expect(await files.locator('[aria-current="page"]').textContent()).toBe("SKILL.md");
    expect(await panel(page).getByText(/Assessed revision aaaaaaaaaaaa \(current\)/).count()).toBe(1);
    expect(await panel(page).getByText(/differs from the library slug/).count()).toBe(1);
    expect(await panel(page).getByRole("button", { name: "Refresh details" }).count()).toBe(1);
    await screenshot(page, "details-downloaded");
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("passes no library slug for an unmanaged source", async () => {
    const linked = cloudSkill("writer", "Writer", { syncStatus: "downloaded", localSkillId: "skill-1" });
    const fake = core([], [linked]).on("read_skill_document", (args) => {
      const envelope = readDocument(args) as { ok: true; value: Record<string, unknown> };
      return ok({ ...envelope.value, source: "source" });
    });
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Writer, Acme");
    await panel(page).getByRole("heading", { name: "Format and compatibility" }).waitFor();
    expect(await panel(page).getByText(/Assessed revision unmanaged source b{12}/).count()).toBe(1);
    expect(await panel(page).getByText(/differs from the library slug/).count()).toBe(0);
    await opened.close();
  });

  it.each([
    ["with its message", failure("The revision is gone."), "The revision is gone."],
    ["with a blank message", failure("   "), "The document could not be loaded."],
  ])("shows a failure %s and tries again", async (_case, error, message) => {
    const fake = core([skill("skill-1", "Writer")]).reject("read_skill_document", error);
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Writer, Acme");
    const alert = panel(page).getByRole("alert").filter({ hasText: "Could not load the skill" });
    expect(await alert.textContent()).toContain(message);
    fake.on("read_skill_document", readDocument);
    await alert.getByRole("button", { name: "Try again" }).click();
    await panel(page).getByRole("heading", { name: "Format and compatibility" }).waitFor();
    await opened.close();
  });

  it("stays on an earlier revision across files and goes back to current", async () => {
    const local = skill("skill-1", "Writer");
    const revisions = [revision(hashB, true, "2025-03-02T10:00:00Z"), revision(hashA, false, "2025-02-01T10:00:00Z")];
    const fake = core([local], null, () => ok({ skill: local, metadata: null, placements: [], revisions }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Writer, Acme");
    await panel(page).getByRole("button", { name: /^History/ }).click();
    await panel(page).getByRole("button", { name: /^View version from/ }).click();
    const note = panel(page).locator(".qm-viewer-note");
    await note.getByText("Earlier revision aaaaaaaaaaaa").waitFor();
    await panel(page).getByRole("navigation", { name: "Skill files" }).getByRole("button", { name: "docs/guide.md" }).click();
    await panel(page).getByRole("heading", { name: "Guide" }).waitFor();
    expect(fake.callsOf("read_skill_document").at(-1)?.args).toEqual({ skillId: "skill-1", contentHash: hashA, path: "docs/guide.md" });
    expect(await note.count()).toBe(1);
    await note.getByRole("button", { name: "Back to current" }).click();
    await note.waitFor({ state: "detached" });
    await panel(page).getByRole("heading", { name: "Format and compatibility" }).waitFor();
    const last = fake.callsOf("read_skill_document").at(-1)?.args;
    expect(last?.path).toBeNull();
    expect([null, hashB]).toContain(last?.contentHash);
    expect(await panel(page).getByRole("navigation", { name: "Skill files" }).locator('[aria-current="page"]').textContent()).toBe("SKILL.md");
    await opened.close();
  });

  it("drops a late answer for a viewer that was replaced", async () => {
    const pending: ((envelope: Envelope) => void)[] = [];
    const fake = core([skill("s-1", "Writer"), skill("s-2", "Reader")]).on("read_skill_document", (args) =>
      args.skillId === "s-1"
        ? new Promise<Envelope>((resolve) => pending.push(resolve))
        : ok(sample.skillDocument({ skillId: "s-2", markdown: "# Reader text\n", entrypoint: { status: "ready", markdown: "# Reader text\n" } })),
    );
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await open(page, "Writer, Acme");
    await panel(page).getByText("Loading the skill…").waitFor();
    await open(page, "Reader, Acme");
    await panel(page).getByRole("heading", { name: "Reader text" }).waitFor();
    for (const resolve of pending)
      resolve(ok(sample.skillDocument({ skillId: "s-1", markdown: "# Writer text\n", entrypoint: { status: "ready", markdown: "# Writer text\n" } })));
    await page.waitForTimeout(200);
    expect(await panel(page).getByRole("heading", { name: "Writer text" }).count()).toBe(0);
    expect(await panel(page).getByRole("heading", { name: "Reader text" }).count()).toBe(1);
    await opened.close();
  });
});

