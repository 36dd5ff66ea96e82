// Event subscription: checked payloads reach their handlers, malformed ones
// are dropped, and outside the shell nothing is registered.
import { afterEach, describe, expect, it, test, vi } from "vitest";
import { desktopEvents } from "../../src/events";
import { installFakeBridge, type FakeBridge } from "../support/fakeBridge";
import * as sample from "../support/records";

let bridge: FakeBridge | null = null;
afterEach(() => {
  bridge?.remove();
  bridge = null;
  delete (globalThis as Record<string, unknown>).__QUENMARROW_EVENT__;
});

describe("desktopEvents.subscribe", () => {
  it("does nothing outside the shell", async () => {
    const end = await desktopEvents.subscribe({ onSettingsRequested: vi.fn() });
    expect((globalThis as Record<string, unknown>).__QUENMARROW_EVENT__).toBeUndefined();
    expect(() => end()).not.toThrow();
  });

  it("hands checked payloads to their handlers and drops malformed ones", async () => {
    bridge = installFakeBridge();
    const handlers = {
      onSettingsRequested: vi.fn(),
      onInventory: vi.fn(),
      onReview: vi.fn(),
      onImportPrepared: vi.fn(),
      onImportFailed: vi.fn(),
    };
    const end = await desktopEvents.subscribe(handlers);

    bridge.emit("app://open-settings", null);
    bridge.emit("inventory://changed", { state: sample.appState(), reason: "scan_completed" });
    bridge.emit("inventory://changed", { state: sample.appState(), reason: "something_else" });
    bridge.emit("review://changed", { items: [sample.reviewItem()], reviewCount: 1 });
    bridge.emit("review://changed", { items: "none", reviewCount: 0 });
    bridge.emit("import://prepared", { plan: sample.changePlan(), source: "drop" });
    bridge.emit("import://failed", {
      error: { code: "VALIDATION", message: "Could not read /home/ann/x", recoverable: true },
      source: "drop",
    });

    expect(handlers.onSettingsRequested).toHaveBeenCalledTimes(1);
    expect(handlers.onInventory).toHaveBeenCalledTimes(1);
    expect(handlers.onInventory.mock.calls[0]?.[0].reason).toBe("scan_completed");
    expect(handlers.onReview).toHaveBeenCalledTimes(1);
    expect(handlers.onImportPrepared).toHaveBeenCalledTimes(1);
    // The failed-import error is shown as the core sent it: only its schema is checked.
    expect(handlers.onImportFailed.mock.calls[0]?.[0].error.message).toBe("Could not read /home/ann/x");

    end();
    bridge.emit("app://open-settings", null);
    expect(handlers.onSettingsRequested).toHaveBeenCalledTimes(1);
  });

  const failedError = { code: "NETWORK", message: "GitHub did not answer.", recoverable: true };
  test.each([
    ["inventory://changed", "onInventory", { reason: "scan_completed" }],
    ["review://changed", "onReview", { items: [], reviewCount: -1 }],
    ["import://prepared", "onImportPrepared", { plan: sample.changePlan(), source: "url" }],
    ["import://prepared", "onImportPrepared", { plan: sample.changePlan({ operations: [{ type: "delete" }] }), source: "drop" }],
    ["import://failed", "onImportFailed", { error: { ...failedError, code: "TIMEOUT" }, source: "github" }],
    ["import://failed", "onImportFailed", { error: { ...failedError, message: "m".repeat(501) }, source: "github" }],
    ["import://failed", "onImportFailed", { error: "GitHub did not answer.", source: "github" }],
    ["import://failed", "onImportFailed", null],
  ])("drops a malformed %s payload: %j", async (eventName, handlerName, payload) => {
    bridge = installFakeBridge();
    const handler = vi.fn();
    await desktopEvents.subscribe({ [handlerName]: handler });
    bridge.emit(eventName, payload);
    expect(handler).not.toHaveBeenCalled();
  });

  it("calls onSettingsRequested without reading the payload", async () => {
    bridge = installFakeBridge();
    const handler = vi.fn();
    await desktopEvents.subscribe({ onSettingsRequested: handler });
    bridge.emit("app://open-settings", { unexpected: [1, 2] });
    expect(handler).toHaveBeenCalledWith();
  });

  it("rejects with a DomainError when a registration fails, leaving no listener behind", async () => {
    const unlisten = vi.fn();
    vi.resetModules();
    vi.doMock("../../src/api/shim/event", () => ({
      listen: (name: string) => (name === "review://changed" ? Promise.reject("Permission denied for events") : Promise.resolve(unlisten)),
    }));
    try {
      bridge = installFakeBridge();
      const { desktopEvents: fresh } = await import("../../src/events");
      const { DomainError } = await import("../../src/errors");
      const error = await fresh.subscribe({ onReview: vi.fn() }).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(DomainError);
      expect(error).toMatchObject({ code: "PERMISSION" });
      expect(unlisten).toHaveBeenCalledTimes(4);
    } finally {
      vi.doUnmock("../../src/api/shim/event");
      vi.resetModules();
    }
  });

  it("skips handlers that were not given and keeps other subscriptions", async () => {
    bridge = installFakeBridge();
    const first = vi.fn();
    const second = vi.fn();
    const endFirst = await desktopEvents.subscribe({ onSettingsRequested: first });
    await desktopEvents.subscribe({ onSettingsRequested: second });
    endFirst();
    bridge.emit("inventory://changed", { state: sample.appState(), reason: "scan_completed" });
    bridge.emit("app://open-settings", null);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });
});
