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
    ["an unknown command", "Command get_app_state not found", "NOT_FOUND"],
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

const request = { url: "https://api.example.test/v1/sync/skills", method: "GET", headers: [], body: null };
const target = { organizationId: "o", skillId: "s", revisionId: "r", expectedHash: sample.hashA };
