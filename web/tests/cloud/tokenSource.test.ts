// The token cache over "cloud_access_token": expiry margin, one request for
// concurrent callers, generations across `clear`, and failures that cache nothing.
import { afterEach, beforeEach, describe, expect, it, test, vi } from "vitest";
import { CloudTokenSource } from "../../src/cloud";
import { DomainError } from "../../src/errors";
import { fail, installFakeBridge, ok, type Envelope, type FakeBridge } from "../support/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2026-03-01T12:00:00Z"));
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.remove();
  vi.useRealTimers();
});

const tokenCalls = () => bridge.calls.filter((call) => call.cmd === "cloud_access_token").length;
const inSeconds = (s: number) => new Date(Date.now() + s * 1000).toISOString();

/** Answers each token request only when the test says so. */
function heldAnswers() {
  const pending: ((envelope: Envelope) => void)[] = [];
  bridge.answer("cloud_access_token", () => new Promise<Envelope>((resolve) => pending.push(resolve)));
  return {
    release: (envelope: Envelope, index = 0) => pending.splice(index, 1)[0]?.(envelope),
    waiting: () => pending.length,
  };
}

describe("CloudTokenSource", () => {
  test.each([
    [29, 2],
    [31, 1],
  ])("a cached token expiring in %i s costs %i requests over two calls", async (seconds, calls) => {
    let n = 0;
    bridge.answer("cloud_access_token", () => ok({ accessToken: `t${++n}`, expiresAt: inSeconds(seconds) }));
    const source = new CloudTokenSource();
    expect(await source.token()).toBe("t1");
    expect(await source.authorization()).toBe(`Bearer t${calls}`);
    expect(tokenCalls()).toBe(calls);
  });

  it("serves two callers with one request", async () => {
    const answers = heldAnswers();
    const source = new CloudTokenSource();
    const both = Promise.all([source.token(), source.authorization()]);
    await vi.waitFor(() => expect(answers.waiting()).toBe(1));
    answers.release(ok({ accessToken: "shared", expiresAt: inSeconds(3600) }));
    expect(await both).toEqual(["shared", "Bearer shared"]);
    expect(tokenCalls()).toBe(1);
  });

  it("hands a request that outlived a clear to its caller without caching it", async () => {
    const answers = heldAnswers();
    const source = new CloudTokenSource();
    const first = source.token();
    await vi.waitFor(() => expect(answers.waiting()).toBe(1));
    source.clear();
    const second = source.token();
    await vi.waitFor(() => expect(answers.waiting()).toBe(2));
    // The newer request ends first, so a stale cache write would be the last one.
    answers.release(ok({ accessToken: "new", expiresAt: inSeconds(3600) }), 1);
    expect(await second).toBe("new");
    answers.release(ok({ accessToken: "old", expiresAt: inSeconds(3600) }));
    expect(await first).toBe("old");
    expect(await source.token()).toBe("new");
    expect(tokenCalls()).toBe(2);
  });

  it("uses a token with an unreadable expiry once", async () => {
    bridge.answer("cloud_access_token", () => ok({ accessToken: "t", expiresAt: "soon" }));
    const source = new CloudTokenSource();
    await source.token();
    await source.token();
    expect(tokenCalls()).toBe(2);
  });

  it("fails every waiting caller when the request fails, and caches nothing", async () => {
    const answers = heldAnswers();
    const source = new CloudTokenSource();
    const callers = [source.token(), source.authorization()].map((p) => p.catch((e: DomainError) => e.code));
    await vi.waitFor(() => expect(answers.waiting()).toBe(1));
    answers.release(fail({ code: "AUTH", message: "Sign in to Quenmarrow to continue.", recoverable: true }));
    expect(await Promise.all(callers)).toEqual(["AUTH", "AUTH"]);
    bridge.answer("cloud_access_token", () => ok({ accessToken: "later", expiresAt: inSeconds(3600) }));
    expect(await source.token()).toBe("later");
    expect(tokenCalls()).toBe(2);
  });

  it("never holds an answer that carries a refresh token", async () => {
    bridge.answer("cloud_access_token", () =>
      ok({ accessToken: "t", expiresAt: inSeconds(3600), refreshToken: "r" }),
    );
    const source = new CloudTokenSource();
    await expect(source.token()).rejects.toMatchObject({ name: "DomainError", code: "CONTRACT_MISMATCH" });
    await expect(source.token()).rejects.toMatchObject({ code: "CONTRACT_MISMATCH" });
    expect(tokenCalls()).toBe(2);
  });
});
