// The checked command client against a stand-in bridge: argument objects as
// sent, result checks, and every rejection arriving as a DomainError.
import { afterEach, beforeEach, describe, expect, it, test } from "vitest";
import { desktopApi } from "../../src/api";
import { DomainError, domainErrorDefaults } from "../../src/errors";
import { fail, installFakeBridge, ok, type FakeBridge } from "../support/fakeBridge";
import * as sample from "../support/records";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.remove());

const request = { url: "https://api.example.test/v1/sync/skills", method: "GET", headers: [], body: null };
const target = { organizationId: "o", skillId: "s", revisionId: "r", expectedHash: sample.hashA };
const mismatch = { code: "CONTRACT_MISMATCH", message: domainErrorDefaults.CONTRACT_MISMATCH.message, recoverable: false };

describe("arguments", () => {
  it("sends {} for a method without arguments", async () => {
    bridge.answer("get_app_state", () => ok(sample.appState()));
    await desktopApi.getAppState();
    expect(bridge.calls).toEqual([{ cmd: "get_app_state", args: {} }]);
  });

  test.each([
    ["readSkillDocument without options", () => desktopApi.readSkillDocument("skill-1"), { skillId: "skill-1", contentHash: null, path: null }],
    ["publishSkills without an organization", () => desktopApi.publishSkills(["skill-1"]), { skillIds: ["skill-1"], organizationId: null }],
    [
      "installCloudRevision with extra target keys",
      () => desktopApi.installCloudRevision({ organizationId: "o", skillId: "s", revisionId: "r", expectedHash: "h", title: "t" } as never),
      { organizationId: "o", skillId: "s", revisionId: "r", expectedHash: "h" },
    ],
  ])("%s", async (_case, call, args) => {
    await call().catch(() => undefined);
    expect(bridge.calls[0]?.args).toEqual(args);
  });
});

// Every method: the command it calls, the argument object it sends, and
// whether the command may answer null (nullable and empty results only).
type Api = typeof desktopApi;
const input = { displayName: "Acme" };
const consent = { reviewToken: "tok", candidateHash: sample.hashA };
const commandTable: [keyof Api, (api: Api) => Promise<unknown>, string, Record<string, unknown>, boolean][] = [
  ["getAppState", (api) => api.getAppState(), "get_app_state", {}, false],
  ["chooseLibrary", (api) => api.chooseLibrary(), "choose_library", {}, false],
  ["getFolderConfiguration", (api) => api.getFolderConfiguration(), "get_folder_configuration", {}, false],
  ["findAgentFolders", (api) => api.findAgentFolders(), "find_agent_folders", {}, false],
  ["chooseAgentFolder", (api) => api.chooseAgentFolder("codex"), "choose_agent_folder", { agentId: "codex" }, false],
  ["removeAgentFolder", (api) => api.removeAgentFolder("codex"), "remove_agent_folder", { agentId: "codex" }, false],
  ["confirmAgentFolders", (api) => api.confirmAgentFolders(), "confirm_agent_folders", {}, false],
  ["scanInventory", (api) => api.scanInventory(), "scan_inventory", {}, false],
  ["getSkillDetail", (api) => api.getSkillDetail("s"), "get_skill_detail", { skillId: "s" }, false],
  [
    "readSkillDocument",
    (api) => api.readSkillDocument("s", { contentHash: sample.hashA, path: "a.md" }),
    "read_skill_document",
    { skillId: "s", contentHash: sample.hashA, path: "a.md" },
    false,
  ],
  ["listPublishers", (api) => api.listPublishers(), "list_publishers", {}, false],
  ["savePublisher", (api) => api.savePublisher(input), "save_publisher", { input }, false],
  ["listPacks", (api) => api.listPacks(), "list_packs", {}, false],
  ["savePack", (api) => api.savePack({ publisherId: "p", displayName: "Docs" }), "save_pack", { input: { publisherId: "p", displayName: "Docs" } }, false],
  ["reorderPacks", (api) => api.reorderPacks({ publisherId: "p", packIds: ["a"] }), "reorder_packs", { input: { publisherId: "p", packIds: ["a"] } }, false],
  ["saveSkillMetadata", (api) => api.saveSkillMetadata(input as never), "save_skill_metadata", { input }, false],
  ["matchSkillMetadata", (api) => api.matchSkillMetadata({ sourceSkillId: "a", targetSkillId: "b" }), "match_skill_metadata", { input: { sourceSkillId: "a", targetSkillId: "b" } }, false],
  ["prepareImport", (api) => api.prepareImport("s"), "prepare_import", { skillId: "s" }, false],
  ["prepareUrlImport", (api) => api.prepareUrlImport("https://github.com/o/r"), "prepare_url_import", { sourceUrl: "https://github.com/o/r" }, false],
  ["chooseLocalSkillImport", (api) => api.chooseLocalSkillImport(), "choose_local_skill_import", {}, true],
  ["confirmChangePlan", (api) => api.confirmChangePlan("p"), "confirm_change_plan", { planId: "p" }, true],
  ["cancelChangePlan", (api) => api.cancelChangePlan("p"), "cancel_change_plan", { planId: "p" }, true],
  [
    "preparePlacement",
    (api) => api.preparePlacement("s", [{ kind: "project", projectId: "p", agentId: "claude" }]),
    "prepare_placement",
    { skillId: "s", targets: [{ kind: "project", projectId: "p", agentId: "claude" }] },
    false,
  ],
  ["prepareCloudDownload", (api) => api.prepareCloudDownload(["c"]), "prepare_cloud_download", { cloudSkillIds: ["c"] }, false],
  ["checkCloudUpdates", (api) => api.checkCloudUpdates(), "check_cloud_updates", {}, false],
  ["applyCloudUpdates", (api) => api.applyCloudUpdates("all"), "apply_cloud_updates", { cloudSkillIds: "all" }, false],
  [
    "resolveLocalChange",
    (api) => api.resolveLocalChange("r", "take_cloud", "tok"),
    "resolve_local_change",
    { reviewId: "r", choice: "take_cloud", reviewToken: "tok" },
    false,
  ],
  ["resolveMetadataConflict", (api) => api.resolveMetadataConflict("r", "keep_mine"), "resolve_metadata_conflict", { reviewId: "r", choice: "keep_mine" }, true],
  ["applyUpdateReview", (api) => api.applyUpdateReview("r", { ...consent, extra: 1 } as never), "apply_update_review", { reviewId: "r", consent }, false],
  ["prepareRollback", (api) => api.prepareRollback("s"), "prepare_rollback", { skillId: "s" }, false],
  ["unpinCloudRevision", (api) => api.unpinCloudRevision("s"), "unpin_cloud_revision", { skillId: "s" }, false],
  ["keepInstalledRevision", (api) => api.keepInstalledRevision("r", "tok"), "keep_installed_revision", { reviewId: "r", reviewToken: "tok" }, false],
  ["dismissReview", (api) => api.dismissReview("r"), "dismiss_review", { reviewId: "r" }, false],
  ["setAutoUpdate", (api) => api.setAutoUpdate(false), "set_auto_update", { enabled: false }, false],
  ["retryCloudUploads", (api) => api.retryCloudUploads(), "retry_cloud_uploads", {}, false],
  ["listUnpublishedSkills", (api) => api.listUnpublishedSkills(), "list_unpublished_skills", {}, false],
  ["publishSkills", (api) => api.publishSkills(["s"], "o"), "publish_skills", { skillIds: ["s"], organizationId: "o" }, false],
  ["setCloudUploadSlug", (api) => api.setCloudUploadSlug("s", "writer"), "set_cloud_upload_slug", { skillId: "s", slug: "writer" }, false],
  ["preparePlacementMigration", (api) => api.preparePlacementMigration(), "prepare_placement_migration", {}, false],
  ["listProjects", (api) => api.listProjects(), "list_projects", {}, false],
  ["addProject", (api) => api.addProject(), "add_project", {}, false],
  ["removeProject", (api) => api.removeProject("p"), "remove_project", { projectId: "p" }, false],
  ["setProjectAgents", (api) => api.setProjectAgents("p", ["claude"]), "set_project_agents", { projectId: "p", agentIds: ["claude"] }, false],
  ["listReviewItems", (api) => api.listReviewItems(), "list_review_items", {}, false],
  ["saveExternalChange", (api) => api.saveExternalChange("r", "tok"), "save_external_change", { reviewId: "r", reviewToken: "tok" }, false],
  ["listRevisions", (api) => api.listRevisions("s"), "list_revisions", { skillId: "s" }, false],
  ["prepareRestore", (api) => api.prepareRestore("s", sample.hashA), "prepare_restore", { skillId: "s", contentHash: sample.hashA }, false],
  ["refreshReview", (api) => api.refreshReview(), "refresh_review", {}, false],
  ["getReleaseStatus", (api) => api.getReleaseStatus(), "get_release_status", {}, false],
  ["checkForUpdate", (api) => api.checkForUpdate(), "check_for_update", {}, false],
  ["installUpdate", (api) => api.installUpdate("1.2.0"), "install_update", { expectedVersion: "1.2.0" }, true],
  ["cloudSession", (api) => api.cloudSession(), "cloud_session", {}, false],
  ["cloudSignIn", (api) => api.cloudSignIn(), "cloud_sign_in", {}, false],
  ["cloudAccessToken", (api) => api.cloudAccessToken(), "cloud_access_token", {}, false],
  ["cloudSignOut", (api) => api.cloudSignOut(), "cloud_sign_out", {}, false],
  ["cloudSyncAccount", (api) => api.cloudSyncAccount(), "cloud_sync_account", {}, false],
  ["cloudSyncFetch", (api) => api.cloudSyncFetch(request), "cloud_sync_fetch", { request }, false],
  ["installCloudRevision", (api) => api.installCloudRevision(target), "install_cloud_revision", { ...target }, false],
  ["automaticCloudInstall", (api) => api.automaticCloudInstall(target), "cloud_automatic_install", { ...target }, false],
  ["cloudLibrary", (api) => api.cloudLibrary(), "cloud_library", {}, true],
  ["cloudOrganizations", (api) => api.cloudOrganizations(), "cloud_organizations", {}, true],
];

describe("the command table", () => {
  it("has one row per method, 61 distinct commands", () => {
    expect(commandTable.map(([method]) => method).sort()).toEqual(Object.keys(desktopApi).sort());
    expect(new Set(commandTable.map(([, , command]) => command)).size).toBe(61);
    for (const [, , command] of commandTable) {
      expect(command).toMatch(/^[a-z]+(?:_[a-z]+)*$/);
      expect(command.length).toBeGreaterThanOrEqual(9);
      expect(command.length).toBeLessThanOrEqual(27);
    }
  });

  test.each(commandTable)("%s calls %s with its argument object", async (_method, call, command, args) => {
    bridge.answer(command, () => ok("not a record"));
    await expect(call(desktopApi)).rejects.toMatchObject(mismatch);
    expect(bridge.calls).toEqual([{ cmd: command, args }]);
  });

  test.each(commandTable)("%s answering null: accepted only for a nullable or empty result", async (_m, call, command, _a, nullable) => {
    bridge.answer(command, () => ok(null));
    if (nullable) await expect(call(desktopApi)).resolves.toBeOneOf([null, undefined]);
    else await expect(call(desktopApi)).rejects.toMatchObject(mismatch);
  });
});

describe("result checks", () => {
  it("drops an extra top-level key of AppState", async () => {
    bridge.answer("get_app_state", () => ok({ ...sample.appState(), surplus: true }));
    expect(await desktopApi.getAppState()).not.toHaveProperty("surplus");
  });

  test.each([
    ["read_skill_document", () => desktopApi.readSkillDocument("skill-1"), { ...sample.skillDocument(), surplus: true }],
    ["cancel_change_plan", () => desktopApi.cancelChangePlan("plan-1"), {}],
    ["cloud_access_token", () => desktopApi.cloudAccessToken(), { accessToken: "a", expiresAt: "e", refreshToken: "r" }],
    ["cloud_access_token", () => desktopApi.cloudAccessToken(), { accessToken: "a", expiresAt: "e", refresh_token: null }],
    ["cloud_access_token", () => desktopApi.cloudAccessToken(), { accessToken: "", expiresAt: "e" }],
    ["cloud_sync_account", () => desktopApi.cloudSyncAccount(), { serverOrigin: "o", userId: "u", database: "sqlite:cache-1" }],
    ["cloud_sync_fetch", () => desktopApi.cloudSyncFetch(request), { status: 99, headers: [], body: "" }],
    ["cloud_sync_fetch", () => desktopApi.cloudSyncFetch(request), { status: 600, headers: [], body: "" }],
    ["cloud_sync_fetch", () => desktopApi.cloudSyncFetch(request), { status: 200, headers: [["a", "b", "c"]], body: "" }],
    ["cloud_sync_fetch", () => desktopApi.cloudSyncFetch(request), { status: 200, headers: [], body: null }],
    ["cloud_automatic_install", () => desktopApi.automaticCloudInstall(target), "Applied"],
    ["list_projects", () => desktopApi.listProjects(), [sample.project(), sample.project({ id: "p2" }), { id: "p3", path: "/x", agentIds: [] }]],
    ["list_projects", () => desktopApi.listProjects(), [{ ...sample.project(), surplus: 1 }]],
  ])("%s answering %j is a contract mismatch", async (cmd, call, value) => {
    bridge.answer(cmd, () => ok(value));
    await expect(call()).rejects.toMatchObject(mismatch);
  });

  test.each([
    ["cancel_change_plan", () => desktopApi.cancelChangePlan("plan-1"), null, undefined],
    ["cloud_access_token", () => desktopApi.cloudAccessToken(), { accessToken: "a", expiresAt: "e", tokenType: "Bearer" }, { accessToken: "a", expiresAt: "e" }],
    [
      "cloud_sync_fetch",
      () => desktopApi.cloudSyncFetch(request),
      { status: 204, headers: [["etag", "x"]], body: "", extra: 1 },
      { status: 204, headers: [["etag", "x"]], body: "" },
    ],
    ["cloud_automatic_install", () => desktopApi.automaticCloudInstall(target), "needs_review", "needs_review"],
    ["confirm_change_plan", () => desktopApi.confirmChangePlan("plan-1"), null, null],
    ["cloud_library", () => desktopApi.cloudLibrary(), null, null],
  ])("%s answering %j resolves to the checked value", async (cmd, call, value, expected) => {
    bridge.answer(cmd, () => ok(value));
    expect(await call()).toEqual(expected);
  });
});

describe("rejections", () => {
  it("passes a safe core error on with its own sentence", async () => {
    bridge.answer("prepare_import", () => fail({ code: "CONFLICT", message: "Skill is being updated.", recoverable: true }));
    const error = await desktopApi.prepareImport("skill-1").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DomainError);
    expect(error).toMatchObject({ code: "CONFLICT", message: "Skill is being updated." });
  });

  test.each([
    ["an unknown command", "Command get_app_state not found", "CONTRACT_MISMATCH"],
    ["a missing argument", "invalid args `skillId` for command `get_skill_detail`: command get_skill_detail missing required key skillId", "VALIDATION"],
  ])("classifies the plain-text rejection of %s", async (_case, text, code) => {
    bridge.answer("get_skill_detail", () => fail(text));
    await expect(desktopApi.getSkillDetail("skill-1")).rejects.toMatchObject({ code });
  });

  it("turns a refused message into a DomainError", async () => {
    (globalThis as unknown as { webkit: { messageHandlers: { quenmarrow: unknown } } }).webkit.messageHandlers.quenmarrow = {
      postMessage: () => Promise.reject(new Error("Page not on the application scheme")),
    };
    await expect(desktopApi.getAppState()).rejects.toBeInstanceOf(DomainError);
  });

  it("rejects with a DomainError outside the shell", async () => {
    bridge.remove();
    await expect(desktopApi.getAppState()).rejects.toMatchObject({ code: "UNKNOWN" });
  });
});

describe("concurrency", () => {
  it("answers calls in the order the core finishes them", async () => {
    let releaseSlow: () => void = () => {};
    bridge.answer("scan_inventory", () => new Promise((resolve) => {
      releaseSlow = () => resolve(ok({ scannedLocations: 1, discoveredSkills: 0, warnings: [], state: sample.appState() }));
    }));
    bridge.answer("get_app_state", () => ok(sample.appState()));
    const order: string[] = [];
    const slow = desktopApi.scanInventory().then(() => order.push("scan"));
    await desktopApi.getAppState().then(() => order.push("state"));
    releaseSlow();
    await slow;
    expect(order).toEqual(["state", "scan"]);
  });
});

