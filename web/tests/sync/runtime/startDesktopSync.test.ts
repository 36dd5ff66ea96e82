// The sync runtime with scripted factories and fake timers: its start, the
// shape availability rules per catalog and per user-collection shape, the
// user collections' own restarts, teardown and stop.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startDesktopSync } from "../../../src/sync/runtime/startDesktopSync";
import { DomainError } from "../../../src/errors";
import { flush, scriptedRuntime } from "./fakes";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

async function started(script: Parameters<typeof scriptedRuntime>[0] = {}) {
  const run = scriptedRuntime(script);
  const handle = await startDesktopSync(run.options);
  await flush();
  return { run, handle };
}

describe("start", () => {
  it("reports starting, then ready with every organization's user collections", async () => {
    const { run, handle } = await started({ organizationIds: ["a", "b"] });
    expect(run.statuses[0]).toMatchObject({ state: "starting", collections: {}, account: { serverOrigin: "https://cloud.test", userId: "u1" } });
    expect(handle.status()).toMatchObject({
      state: "ready",
      collections: { a: "ready", b: "ready" },
      shapesReachable: true,
      canSaveOffline: true,
      storageFailure: null,
    });
    expect([...handle.status().userCollections.keys()]).toEqual(["a", "b"]);
    expect([...handle.runtimes().keys()]).toEqual(["a", "b"]);
    expect(run.organizations.get("b")!.scope).toEqual({ serverOrigin: "https://cloud.test", userId: "u1", organizationId: "b" });
    await handle.stop();
  });

  it("rejects when the account cannot be read", async () => {
    const error = new DomainError({ code: "AUTH", message: "Sign in again.", recoverable: true });
    const run = scriptedRuntime({ account: () => Promise.reject(error) });
    await expect(startDesktopSync(run.options)).rejects.toBe(error);
    expect(run.statuses).toEqual([]);
  });

  it.each([
    ["a failure answered again before the preload ends", 200, "ready"],
    ["a failure still failing when the preload ends", 503, "unavailable"],
    ["a 409", 409, "ready"],
  ])("%s: the start ends %s", async (_case, later, expected) => {
    const run = scriptedRuntime({ autoReadyCatalog: false });
    const starting = startDesktopSync(run.options);
    await flush();
    const organization = run.organizations.get("a")!;
    run.answer("/v1/sync/skills", 503);
    await organization.request("skills");
    run.answer("/v1/sync/skills", later);
    await organization.request("skills");
    organization.loadAll();
    const handle = await starting;
    expect(handle.status().state).toBe(expected);
    expect(organization.stopped).toBe(expected === "unavailable");
    await handle.stop();
  });

  it("fails the start when the first load takes longer than 20 s", async () => {
    const run = scriptedRuntime({ autoReadyCatalog: false });
    const starting = startDesktopSync(run.options);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(run.last()?.state).toBe("starting");
    await vi.advanceTimersByTimeAsync(1);
    const handle = await starting;
    expect(handle.status().state).toBe("unavailable");
    expect(run.organizations.get("a")!.stopped).toBe(true);
    run.organizations.get("a")!.loadAll();
    handle.setInstalled([{ id: "s", organizationId: "a", downloadedHash: "h", installedVersion: null, pinnedRevisionId: null, syncStatus: "downloaded" }]);
    handle.recheckInstalls();
    expect(run.api.automaticCloudInstall).not.toHaveBeenCalled();
  });

  it("fails the start when a catalog collection reports an error or a token cannot be had", async () => {
    const broken = scriptedRuntime({ autoReadyCatalog: false });
    const starting = startDesktopSync(broken.options);
    await flush();
    const organization = broken.organizations.get("a")!;
    organization.members.packs.set("crashed");
    organization.loadAll();
    expect((await starting).status().state).toBe("unavailable");

    const tokenless = scriptedRuntime();
    tokenless.api.cloudAccessToken.mockRejectedValue(new Error("signed out"));
    const startingAgain = startDesktopSync(tokenless.options);
    await flush();
    await expect(tokenless.organizations.get("a")!.authorization()).rejects.toThrow("signed out");
    expect((await startingAgain).status().state).toBe("unavailable");
  });
});

describe("catalog shapes while ready", () => {
  it("a 401 on skills makes the runtime unavailable at once and tears it down", async () => {
    const { run, handle } = await started();
    const [user] = run.users;
    run.answer("/v1/sync/skills", 401);
    await run.organizations.get("a")!.request("skills");
    expect(handle.status()).toMatchObject({ state: "unavailable", collections: {} });
    expect(run.organizations.get("a")!.stopped).toBe(true);
    expect(user!.members.every((member) => member.cleanedUp)).toBe(true);
    expect(handle.runtimes().size).toBe(0);
  });

  it.each([
    [59_999, "ready"],
    [60_000, "unavailable"],
  ])("a 503 answered again after %i ms leaves it %s", async (failingFor, expected) => {
    const { run, handle } = await started();
    const organization = run.organizations.get("a")!;
    run.answer("/v1/sync/skills", 503);
    await organization.request("skills");
    await organization.request("skills");
    expect(handle.status()).toMatchObject({ state: "ready", shapesReachable: false });
    await vi.advanceTimersByTimeAsync(failingFor);
    if (expected === "ready") {
      run.answer("/v1/sync/skills", 200);
      await organization.request("skills");
      expect(handle.status().shapesReachable).toBe(true);
      await vi.advanceTimersByTimeAsync(120_000);
    }
    expect(handle.status().state).toBe(expected);
    const reachability = run.statuses.filter((s) => s.state === "ready").map((s) => s.shapesReachable);
    expect(reachability.filter((value, i) => value !== reachability[i - 1]).length).toBeGreaterThan(1);
    await handle.stop();
  });

  it("a catalog collection turning to error makes it unavailable", async () => {
    const { run, handle } = await started();
    run.organizations.get("a")!.members.favorites.set("error");
    expect(handle.status().state).toBe("unavailable");
  });
});

describe("user collections", () => {
  it("a failing collection-items shape of one organization restarts only its user collections, after 30 s, then 60 s", async () => {
    const { run, handle } = await started({ organizationIds: ["a", "b"], autoReadyUser: false });
    for (const user of run.users) user.loadAll();
    await flush();
    run.answer("/v1/sync/collection-items#b", 401);
    await run.usersOf("b")[0]!.request("collection-items");
    expect(handle.status()).toMatchObject({ state: "ready", collections: { a: "ready", b: "unavailable" }, shapesReachable: true });
    expect([...handle.status().userCollections.keys()]).toEqual(["a"]);
    expect(run.usersOf("b")[0]!.members.every((member) => member.cleanedUp)).toBe(true);

    await vi.advanceTimersByTimeAsync(29_999);
    expect(run.usersOf("b")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(run.usersOf("b")).toHaveLength(2);
    // The new start still sees the failing shape when its first load ends.
    await run.usersOf("b")[1]!.request("collection-items");
    run.usersOf("b")[1]!.loadAll();
    await flush();
    expect(handle.status().collections.b).toBe("unavailable");
    await vi.advanceTimersByTimeAsync(59_999);
    expect(run.usersOf("b")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(run.usersOf("b")).toHaveLength(3);
    expect(run.usersOf("a")).toHaveLength(1);
    expect(run.organizations.get("b")!.stopped).toBe(false);
    expect(handle.status().state).toBe("ready");
    await handle.stop();
  });

  it("a user-collection shape failing with 503 counts only after the grace period", async () => {
    const { run, handle } = await started();
    run.answer("/v1/sync/collections", "unreachable");
    await run.users[0]!.request("collections");
    await vi.advanceTimersByTimeAsync(59_999);
    expect(handle.status().collections.a).toBe("ready");
    await vi.advanceTimersByTimeAsync(1);
    expect(handle.status()).toMatchObject({ state: "ready", collections: { a: "unavailable" } });
    await handle.stop();
  });

  it("a start that ends after the runtime's teardown leaves nothing subscribed", async () => {
    const { run, handle } = await started({ autoReadyUser: false });
    const [user] = run.users;
    expect(handle.status().collections.a).toBe("starting");
    await handle.stop();
    user!.loadAll();
    await flush();
    expect(user!.listenerCount()).toBe(0);
    expect(user!.members.every((member) => member.cleanedUp)).toBe(true);
    expect(run.last()?.state).toBe("stopped");
  });

  it("a user-collection start slower than 20 s fails and restarts", async () => {
    const { run, handle } = await started({ autoReadyUser: false });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(handle.status().collections.a).toBe("unavailable");
    await vi.advanceTimersByTimeAsync(30_000);
    run.users[1]!.loadAll();
    await flush();
    expect(handle.status().collections.a).toBe("ready");
    await handle.stop();
  });
});

describe("stop", () => {
  it("is safe twice and leaves the state stopped", async () => {
    const { run, handle } = await started();
    await handle.stop();
    await expect(handle.stop()).resolves.toBeUndefined();
    expect(handle.status()).toMatchObject({ state: "stopped", collections: {} });
    expect(run.organizations.get("a")!.stopped).toBe(true);
    expect(run.statuses.filter((s) => s.state === "stopped")).toHaveLength(1);
  });

  it("reports the queues' pending writes and the first organization's storage failure", async () => {
    const { run, handle } = await started({ organizationIds: ["a", "b"] });
    run.organizations.get("a")!.pendingCount = 2;
    run.organizations.get("b")!.pendingCount = 3;
    run.organizations.get("a")!.storageFailure = "IndexedDB is unavailable.";
    expect(handle.status()).toMatchObject({ pendingCount: 5, storageFailure: "IndexedDB is unavailable." });
    await handle.stop();
  });
});
