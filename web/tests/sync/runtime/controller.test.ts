// The controller with a scripted runtime and fake timers: when it starts a
// runtime, how it restarts one with back-off, and what it hands on.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DomainError } from "../../../src/errors";
import type { AppState } from "../../../src/records";
import { DesktopSyncController, type ControllerInputs } from "../../../src/sync/runtime";
import type { DesktopSyncHandle, DesktopSyncStartOptions, DesktopSyncStatus, RuntimeState } from "../../../src/sync/runtime";
import { appState, cloudLink, skillSummary } from "../../support/records";
import { flush } from "./fakes";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

interface Started {
  options: DesktopSyncStartOptions;
  handle: DesktopSyncHandle & { setInstalled: ReturnType<typeof vi.fn>; recheckInstalls: ReturnType<typeof vi.fn> };
  stopped: boolean;
  report(state: RuntimeState): void;
}

type Outcome = "ready" | "unavailable" | Error | Promise<"ready">;

function scripted(outcomes: Outcome[] = [], label: string | null = "main") {
  const starts: Started[] = [];
  const statuses: (DesktopSyncStatus | null)[] = [];
  const loads = vi.fn();
  const installedCalls = vi.fn();
  const statusOf = (state: RuntimeState): DesktopSyncStatus => ({
    account: { serverOrigin: "https://cloud.test", userId: "u1" },
    collections: {},
    userCollections: new Map(),
    state,
    pendingCount: 0,
    canSaveOffline: true,
    storageFailure: null,
    shapesReachable: true,
  });
  const controller = new DesktopSyncController({
    inDesktopShell: () => true,
    windowLabel: async () => label,
    onStatus: (status) => statuses.push(status),
    onInstalled: installedCalls,
    loadRuntime: async () => {
      loads();
      return async (options) => {
        let state: RuntimeState = "starting";
        const started: Started = {
          options,
          stopped: false,
          report(next) {
            state = next;
            options.onStatus?.(statusOf(next));
          },
          handle: {
            status: () => statusOf(state),
            setInstalled: vi.fn(),
            recheckInstalls: vi.fn(),
            runtimes: () => new Map(),
            stop: async () => {
              started.stopped = true;
              started.report("stopped");
            },
          },
        };
        starts.push(started);
        started.report("starting");
        const outcome = outcomes.shift() ?? "ready";
        if (outcome instanceof Error) throw outcome;
        const settled = await outcome;
        started.report(settled);
        return started.handle;
      };
    },
  });
  return { controller, starts, statuses, loads, installedCalls };
}

const inputs = (organizationIds: string[], extra: Partial<ControllerInputs> = {}): ControllerInputs => ({
  signedIn: true,
  organizationIds,
  appState: null,
  autoUpdate: true,
  ...extra,
});

const networkError = () => new DomainError({ code: "NETWORK", message: "Quenmarrow could not reach cloud sync.", recoverable: true });
const authError = () => new DomainError({ code: "AUTH", message: "desktop sign-in is required", recoverable: true });

describe("when a runtime starts", () => {
  it("starts nothing without organizations or outside the main window", async () => {
    const none = scripted();
    none.controller.update(inputs([]));
    await flush();
    expect(none.loads).not.toHaveBeenCalled();
    expect(none.controller.status()).toBeNull();

    const settings = scripted([], "settings");
    settings.controller.update(inputs(["a"]));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(settings.loads).not.toHaveBeenCalled();
    expect(settings.starts).toHaveLength(0);
  });

  it("starts with the sorted ids; a change of order restarts nothing, another set does", async () => {
    const { controller, starts } = scripted();
    controller.update(inputs(["b", "a"]));
    await flush();
    expect(starts.map((s) => s.options.organizationIds)).toEqual([["a", "b"]]);
    expect(controller.status()?.state).toBe("ready");
    controller.update(inputs(["a", "b"]));
    await flush();
    expect(starts).toHaveLength(1);
    controller.update(inputs(["a"]));
    await flush();
    controller.update(inputs(["a", "b"]));
    await flush();
    expect(starts.map((s) => s.stopped)).toEqual([true, true, false]);
    expect(starts).toHaveLength(3);
  });

  it("stops a runtime whose start returns after the inputs changed", async () => {
    let finish!: (value: "ready") => void;
    const { controller, starts, statuses } = scripted([new Promise((resolve) => (finish = resolve))]);
    controller.update(inputs(["a"]));
    await flush();
    controller.update(inputs(["a"], { signedIn: false }));
    await flush();
    finish("ready");
    await flush();
    expect(starts[0]!.stopped).toBe(true);
    expect(controller.status()).toBeNull();
    expect(statuses.at(-1)).toBeNull();
  });
});

describe("restarts", () => {
  it("gives up on an AUTH rejection until the inputs change", async () => {
    const { controller, starts } = scripted([authError()]);
    controller.update(inputs(["a"]));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(starts).toHaveLength(1);
    controller.update(inputs(["a", "b"]));
    await flush();
    expect(starts).toHaveLength(2);
  });

  it("restarts after another rejection in 30 s, then 60 s", async () => {
    const { controller, starts } = scripted([networkError(), networkError(), networkError()]);
    controller.update(inputs(["a"]));
    await flush();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(starts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(starts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts).toHaveLength(3);
  });

  it("restarts a runtime that is unavailable right after its start, or later", async () => {
    const { controller, starts } = scripted(["unavailable", "ready"]);
    controller.update(inputs(["a"]));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(starts).toHaveLength(2);
    expect(controller.status()?.state).toBe("ready");
    starts[1]!.report("unavailable");
    expect(controller.status()?.state).toBe("unavailable");
    await vi.advanceTimersByTimeAsync(59_999);
    expect(starts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts).toHaveLength(3);
  });

  it.each([
    ["20 minutes", 20 * 60_000, 30_000],
    ["5 minutes", 5 * 60_000, 120_000],
  ])("after a runtime ready for %s, the next restart waits the right step", async (_case, readyFor, wait) => {
    const { controller, starts } = scripted(["unavailable", "unavailable", "ready"]);
    controller.update(inputs(["a"]));
    await vi.advanceTimersByTimeAsync(30_000 + 60_000);
    expect(starts).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(readyFor);
    starts[2]!.report("unavailable");
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(starts).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts).toHaveLength(4);
  });
});

describe("what the runtime is handed", () => {
  it("gets the installed rows of every new library state and a recheck when automatic updates turn on", async () => {
    const { controller, starts, installedCalls } = scripted();
    const first = appState({ skills: [] }) as AppState;
    controller.update(inputs(["a"], { appState: first, autoUpdate: false }));
    await flush();
    const [started] = starts;
    expect(started!.options.installed).toEqual([]);
    expect(started!.options.autoUpdate()).toBe(false);
    const next = appState({
      skills: [skillSummary({ cloud: cloudLink({ cloudSkillId: "S1", downloadedHash: "a".repeat(64), localSkillId: "l1" }) })],
    }) as AppState;
    controller.update(inputs(["a"], { appState: next, autoUpdate: false }));
    expect(started!.handle.setInstalled.mock.calls.at(-1)![0]).toMatchObject([{ id: "s1" }]);
    expect(started!.handle.recheckInstalls).not.toHaveBeenCalled();
    controller.update(inputs(["a"], { appState: next, autoUpdate: true }));
    expect(started!.handle.recheckInstalls).toHaveBeenCalledTimes(1);
    expect(started!.options.autoUpdate()).toBe(true);
    started!.options.onInstalled?.({ skillId: "s1", organizationId: "a", revisionId: "r", expectedHash: "h" });
    expect(installedCalls).toHaveBeenCalledTimes(1);
    controller.dispose();
    await flush();
    expect(started!.stopped).toBe(true);
  });
});
