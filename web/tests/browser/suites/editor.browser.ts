// The metadata editor in Chromium against the fake core: opening, fields and
// their names, save, publishers and packs, matching, read-only members, and
// the staged import it completes.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeCore, ok, startHarness, type Harness } from "../harness";
import { openShell, screenshot } from "../screens";
import * as sample from "../../support/records";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

const failure = (message: string) => ({ code: "FILESYSTEM", message, recoverable: true });
const publishers = [sample.publisher({ id: "pub-1", displayName: "Acme" }), sample.publisher({ id: "pub-2", displayName: "Globex" })];
const packs = [
  sample.pack({ id: "p1", publisherId: "pub-1", displayName: "Tools" }),
  sample.pack({ id: "p2", publisherId: "pub-1", displayName: "Extras" }),
  sample.pack({ id: "p3", publisherId: "pub-2", displayName: "Solo" }),
];
const writer = sample.skillSummary({ id: "skill-1", title: "Writer", publisherName: "Acme", metadataStatus: "ready", publisherId: "pub-1" });
const stored = sample.catalogMetadata({
  displayName: "React tips",
  shortDescription: "",
  primaryPackId: "p1",
  packIds: ["p1", "p2"],
  artwork: "cover-1",
  categories: ["Development"],
  tags: ["react"],
  compatibleAgents: ["claude"],
  notes: "  ",
  favorite: true,
});
const placement = (mode: string) => ({
  id: `pl-${mode}`,
  skillId: "skill-1",
  agentId: "claude",
  scope: "global",
  path: "/home/user/.claude/skills/writer",
  mode,
  status: "unmanaged",
  observedHash: null,
  projectId: null,
});

function core(detail: Record<string, unknown> = {}, skills: unknown[] = [writer]) {
  return new FakeCore()
    .answer("get_app_state", sample.appState({ skills, publishers, packs }))
    .answer("get_skill_detail", { skill: writer, metadata: stored, placements: [], revisions: [], ...detail })
    .answer("read_skill_document", sample.skillDocument())
    .answer("save_skill_metadata", stored)
    .answer("cancel_change_plan", null);
}

const panel = (page: Page) => page.getByRole("complementary", { name: "Skill details" });
const editor = (page: Page) => panel(page).getByRole("region", { name: "Shape how this skill appears" });
const toast = (page: Page, title: string) => page.locator(".cn-toast").filter({ hasText: title });
const field = (page: Page, name: string) => editor(page).getByLabel(name, { exact: true });

async function openEditor(page: Page, row = "Writer, Acme") {
  await page.getByRole("button", { name: row }).click();
  await panel(page).getByRole("button", { name: "Edit details" }).click();
  await editor(page).waitFor();
}

describe("editing and saving", () => {
  it("opens focused on Display name, names every field and saves the trimmed payload", async () => {
    const fake = core();
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openEditor(page);
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value)).toBe("React tips");
    for (const name of [
      "Display name",
      "Short description",
      "Editorial description",
      "Publisher",
      "Primary pack",
      "Categories",
      "Tags",
      "Compatible agents",
      "Private notes",
      "Mark as favorite",
      "New publisher",
      "Publisher name",
      "New pack",
      "Pack name",
    ])
      expect(await field(page, name).count(), name).toBe(1);
    expect(await field(page, "Display name").getAttribute("maxlength")).toBe("120");
    expect(await field(page, "Short description").getAttribute("maxlength")).toBe("280");
    expect(await field(page, "Private notes").getAttribute("maxlength")).toBe("5000");
    expect(await editor(page).getByText("Only Display name and Publisher are required. All other fields are optional.").count()).toBe(1);
    expect(await editor(page).getByRole("button", { name: "Close metadata editor" }).count()).toBe(1);
    await page.keyboard.press("Escape");
    expect(await editor(page).count()).toBe(1);

    await field(page, "Display name").fill(" React tips ");
    await screenshot(page, "editor-owner");
    fake.calls.length = 0;
    await editor(page).getByRole("button", { name: "Save metadata" }).click();
    await toast(page, "Metadata saved").waitFor();
    expect(await toast(page, "Metadata saved").textContent()).toContain("Artifact files and revisions were not changed.");
    expect(fake.callsOf("save_skill_metadata").map((call) => call.args)).toEqual([
      {
        input: {
          skillId: "skill-1",
          displayName: "React tips",
          shortDescription: null,
          longDescription: null,
          publisherId: "pub-1",
          primaryPackId: "p1",
          packIds: ["p1", "p2"],
          artwork: "cover-1",
          categories: ["Development"],
          tags: ["react"],
          compatibleAgents: ["claude"],
          notes: null,
          favorite: true,
        },
      },
    ]);
    expect(fake.calls.map((call) => call.cmd).slice(0, 3).sort()).toEqual(["get_app_state", "get_skill_detail", "save_skill_metadata"]);
    expect(await editor(page).count()).toBe(1);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("a rejected save shows the error's message and keeps the fields", async () => {
    const text = "Name taken.";
    const opened = await openShell(harness, core().reject("save_skill_metadata", failure(text)));
    await openEditor(opened.page);
    await editor(opened.page).getByRole("button", { name: "Save metadata" }).click();
    await toast(opened.page, text).waitFor();
    expect(await field(opened.page, "Display name").inputValue()).toBe("React tips");
    await opened.close();
  });

  it("lists the missing required fields and blocks saving", async () => {
    const opened = await openShell(harness, core({ metadata: null }));
    const { page } = opened;
    await openEditor(page);
    const footer = editor(page).getByRole("status");
    expect(await footer.textContent()).toBe("Complete required fields to save:Display name is required.Publisher is required.");
    expect(await editor(page).getByRole("button", { name: "Save metadata" }).isDisabled()).toBe(true);
    expect(await field(page, "Primary pack").isDisabled()).toBe(true);
    expect(await editor(page).getByRole("button", { name: "Create new pack" }).isDisabled()).toBe(true);
    expect(await field(page, "Publisher name").count()).toBe(0);
    await opened.close();
  });
});

describe("packs", () => {
  it("follow the publisher: the old publisher's packs leave, one pack shows no memberships", async () => {
    const fake = core();
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openEditor(page);
    const memberships = editor(page).getByRole("group", { name: "Also appears in" });
    expect(await memberships.getByRole("checkbox", { name: "Tools" }).isDisabled()).toBe(true);
    expect(await memberships.getByRole("checkbox", { name: "Extras" }).isChecked()).toBe(true);
    await field(page, "Publisher").selectOption("pub-2");
    expect(await field(page, "Primary pack").inputValue()).toBe("");
    expect(await memberships.count()).toBe(0);
    await field(page, "Primary pack").selectOption("p3");
    await editor(page).getByRole("button", { name: "Save metadata" }).click();
    await toast(page, "Metadata saved").waitFor();
    expect(fake.callsOf("save_skill_metadata")[0]?.args).toMatchObject({ input: { publisherId: "pub-2", primaryPackId: "p3", packIds: ["p3"] } });
    await opened.close();
  });
});

describe("publishers and packs", () => {
  it("creates a publisher on Enter and a pack with Create", async () => {
    const fake = core({ metadata: null })
      .answer("save_publisher", sample.publisher({ id: "pub-9", displayName: "Initech" }))
      .answer("save_pack", sample.pack({ id: "p9", publisherId: "pub-9", displayName: "Starter" }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openEditor(page);
    fake.answer("get_app_state", sample.appState({ skills: [writer], publishers: [...publishers, sample.publisher({ id: "pub-9", displayName: "Initech" })], packs }));
    await field(page, "New publisher").fill("  Initech ");
    await field(page, "New publisher").press("Enter");
    await toast(page, "Initech added").waitFor();
    expect(fake.callsOf("save_publisher").map((call) => call.args)).toEqual([
      { input: { id: null, displayName: "Initech", shortDescription: null, artwork: null, homepage: null } },
    ]);
    expect(await field(page, "New publisher").inputValue()).toBe("");
    expect(await field(page, "Publisher").inputValue()).toBe("pub-9");

    fake.answer("get_app_state", sample.appState({
      skills: [writer],
      publishers: [...publishers, sample.publisher({ id: "pub-9", displayName: "Initech" })],
      packs: [...packs, sample.pack({ id: "p9", publisherId: "pub-9", displayName: "Starter" })],
    }));
    await field(page, "New pack").fill("Starter ");
    await editor(page).getByRole("button", { name: "Create new pack" }).click();
    await toast(page, "Starter added").waitFor();
    expect(fake.callsOf("save_pack").map((call) => call.args)).toEqual([
      { input: { id: null, publisherId: "pub-9", displayName: "Starter", description: null, artwork: null, accent: null, sortOrder: null } },
    ]);
    expect(await field(page, "Primary pack").inputValue()).toBe("p9");
    expect(await field(page, "Pack name").inputValue()).toBe("Starter");
    await opened.close();
  });

  it.each([
    ["save_publisher", "New publisher", "Create publisher", "Publisher exists."],
    ["save_pack", "New pack", "Create new pack", "Pack exists."],
  ])("a rejected %s from %s shows the error's message", async (cmd, name, button, text) => {
    const opened = await openShell(harness, core().reject(cmd, failure(text)));
    const { page } = opened;
    await openEditor(page);
    await field(page, name).fill("Name");
    await editor(page).getByRole("button", { name: button, exact: true }).click();
    await toast(page, text).waitFor();
    expect(await field(page, name).inputValue()).toBe("Name");
    await opened.close();
  });

  it("renames the chosen publisher and pack keeping their other fields", async () => {
    const fake = core().answer("save_publisher", publishers[0]).answer("save_pack", packs[0]);
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openEditor(page);
    await field(page, "Publisher name").fill("Acme Corp");
    await editor(page).getByRole("button", { name: "Rename publisher" }).click();
    await toast(page, "Publisher renamed").waitFor();
    await field(page, "Pack name").fill(" Toolbox ");
    await editor(page).getByRole("button", { name: "Rename pack" }).click();
    await toast(page, "Pack renamed").waitFor();
    expect(fake.callsOf("save_publisher")[0]?.args).toEqual({
      input: { id: "pub-1", displayName: "Acme Corp", shortDescription: null, artwork: null, homepage: null },
    });
    expect(fake.callsOf("save_pack")[0]?.args).toEqual({
      input: { id: "p1", publisherId: "pub-1", displayName: "Toolbox", description: null, artwork: null, accent: null, sortOrder: 0 },
    });
    fake.reject("save_pack", failure("Pack locked."));
    await editor(page).getByRole("button", { name: "Rename pack" }).click();
    await toast(page, "Pack locked.").waitFor();
    await opened.close();
  });
});

describe("a member of a team", () => {
  it("edits only the favorite, and saving it works", async () => {
    const member = {
      ...writer,
      cloud: sample.cloudLink({ organizationRole: "member", organizationName: "Team", localSkillId: "skill-1", syncStatus: "downloaded" }),
    };
    // The list's summary carries no link, so "Edit details" opens the editor on the linked detail.
    const fake = core({ skill: member });
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await openEditor(page);
    expect(await editor(page).getByText("Managed by Team. Ask an admin to change it.").count()).toBe(1);
    for (const name of ["Display name", "Short description", "Editorial description", "Publisher", "Primary pack", "Categories", "Tags", "Compatible agents", "Private notes"])
      expect(await field(page, name).isDisabled(), name).toBe(true);
    for (const name of ["New publisher", "Publisher name", "New pack", "Pack name"]) expect(await field(page, name).count(), name).toBe(0);
    expect(await field(page, "Mark as favorite").isDisabled()).toBe(false);
    await screenshot(page, "editor-member");
    await editor(page).getByText("Mark as favorite").click();
    await editor(page).getByRole("button", { name: "Save metadata" }).click();
    await toast(page, "Metadata saved").waitFor();
    expect(fake.callsOf("save_skill_metadata")[0]?.args).toMatchObject({ input: { favorite: false, displayName: "React tips", packIds: ["p1", "p2"] } });
    await opened.close();
  });
});

describe("matching a discovery", () => {
  const known = sample.skillSummary({ id: "skill-2", title: "Known", publisherName: "Acme", metadataStatus: "ready" });
  const discovery = { ...writer, status: "unmanaged", metadataStatus: "required" };

  it("matches to a ready skill, selects it and closes", async () => {
    const fake = core({ skill: discovery, metadata: null, placements: [placement("unmanaged")] }, [discovery, known])
      .answer("match_skill_metadata", sample.appState({ skills: [known], publishers, packs }));
    const opened = await openShell(harness, fake);
    const { page } = opened;
    await page.getByRole("button", { name: "Writer, Acme" }).click();
    await panel(page).getByRole("button", { name: "Add details" }).click();
    await editor(page).getByText("Already in your catalog?").waitFor();
    const choice = field(page, "Existing catalog skill");
    expect(await choice.locator("option:not([disabled])").allTextContents()).toEqual(["Known — Acme"]);
    expect(await editor(page).getByRole("button", { name: "Match skill" }).isDisabled()).toBe(true);
    fake.answer("get_skill_detail", { skill: known, metadata: sample.catalogMetadata({ skillId: "skill-2" }), placements: [], revisions: [] });
    await choice.selectOption("skill-2");
    await editor(page).getByRole("button", { name: "Match skill" }).click();
    await toast(page, "Discovery matched to existing skill").waitFor();
    expect(fake.callsOf("match_skill_metadata").map((call) => call.args)).toEqual([{ input: { sourceSkillId: "skill-1", targetSkillId: "skill-2" } }]);
    expect(fake.callsOf("get_skill_detail").at(-1)?.args).toEqual({ skillId: "skill-2" });
    await editor(page).waitFor({ state: "detached" });
    await panel(page).getByRole("heading", { level: 2, name: "Known" }).waitFor();
    await opened.close();
  });

  it("is not offered for a managed copy", async () => {
    const opened = await openShell(harness, core({ skill: discovery, metadata: null, placements: [placement("managed_copy")] }, [discovery, known]));
    await opened.page.getByRole("button", { name: "Writer, Acme" }).click();
    await panel(opened.page).getByRole("button", { name: "Add details" }).click();
    await editor(opened.page).waitFor();
    expect(await editor(opened.page).getByText("Already in your catalog?").count()).toBe(0);
    await opened.close();
  });
});

describe("the staged import", () => {
  const plan = sample.changePlan({ id: "plan-import", operations: [sample.commitImport({ skillId: "skill-1" })] });

  async function staged(fake: FakeCore) {
    const opened = await openShell(harness, fake);
    await fake.emit("import://prepared", { plan, source: "drop" });
    await editor(opened.page).waitFor();
    return opened;
  }

  it("saving the imported skill's metadata shows the plan without cancelling it", async () => {
    const fake = core({ metadata: null });
    const opened = await staged(fake);
    const { page } = opened;
    await field(page, "Display name").fill("Writer");
    await field(page, "Publisher").selectOption("pub-1");
    fake.answer("get_skill_detail", { skill: writer, metadata: stored, placements: [], revisions: [] });
    await editor(page).getByRole("button", { name: "Save metadata" }).click();
    await page.getByRole("dialog").waitFor();
    await editor(page).waitFor({ state: "detached" });
    expect(fake.callsOf("cancel_change_plan")).toEqual([]);
    await opened.close();
  });

  it("Cancel cancels the import first and stays when that fails", async () => {
    const fake = core({ metadata: null }).reject("cancel_change_plan", failure("Locked."));
    const opened = await staged(fake);
    const { page } = opened;
    await editor(page).getByRole("button", { name: "Cancel" }).click();
    await toast(page, "Could not cancel the staged import").waitFor();
    expect(await editor(page).count()).toBe(1);
    fake.answer("cancel_change_plan", null);
    await editor(page).getByRole("button", { name: "Close metadata editor" }).click();
    await editor(page).waitFor({ state: "detached" });
    expect(fake.callsOf("cancel_change_plan").map((call) => call.args)).toEqual([{ planId: "plan-import" }, { planId: "plan-import" }]);
    await opened.close();
  });
});
