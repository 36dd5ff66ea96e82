// The page side of the shell contract: detection of the bridge, the window
// label, and how the call envelope becomes a value or a rejection.
import { afterEach, describe, expect, test } from "vitest";
import { invoke } from "../../src/api/shim/core";
import { currentWindowLabel } from "../../src/api/shim/window";
import { installFakeBridge, type FakeBridge } from "../support/fakeBridge";

type Globals = Record<string, unknown>;
const globals = globalThis as unknown as Globals;

let bridge: FakeBridge | null = null;
afterEach(() => {
  bridge?.remove();
  bridge = null;
});

function withHandler(postMessage: (message: unknown) => Promise<unknown>): void {
  bridge = installFakeBridge();
  globals.webkit = { messageHandlers: { quenmarrow: { postMessage } } };
}

describe("currentWindowLabel", () => {
  test.each<[string, () => void, string | null]>([
    ["inside the shell", () => (bridge = installFakeBridge()), "main"],
    ["outside the shell", () => {}, null],
    [
      "with the global but no message handler",
      () => {
        bridge = installFakeBridge();
        delete globals.webkit;
      },
      null,
    ],
    [
      "with a label that is not text",
      () => {
        bridge = installFakeBridge();
        globals.__QUENMARROW__ = { windowLabel: 7, protocol: 1 };
      },
      null,
    ],
  ])("%s", (_case, setUp, label) => {
    setUp();
    expect(currentWindowLabel()).toBe(label);
  });
});

describe("invoke", () => {
  test.each<[string, unknown, unknown]>([
    ["a value", { ok: true, value: { a: 1 } }, { a: 1 }],
    ["null", { ok: true, value: null }, null],
    ["no value at all", { ok: true }, null],
  ])("resolves with %s", async (_case, envelope, value) => {
    withHandler(async () => envelope);
    await expect(invoke("get_app_state")).resolves.toEqual(value);
  });

  test.each<[string, () => Promise<unknown>, unknown]>([
    ["the core's error object", async () => ({ ok: false, error: { code: "AUTH", message: "m", recoverable: true } }), { code: "AUTH", message: "m", recoverable: true }],
    ["a plain-text rejection", async () => ({ ok: false, error: "Command x not found" }), "Command x not found"],
    ["the message of a refused post, as text", () => Promise.reject(new Error("Not on the application scheme")), "Not on the application scheme"],
    ["an unreadable envelope", async () => "yes", "The desktop bridge answered an unreadable envelope."],
  ])("rejects with %s", async (_case, postMessage, rejection) => {
    withHandler(postMessage);
    await expect(invoke("x")).rejects.toEqual(rejection);
  });
});
