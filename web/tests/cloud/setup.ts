// One fake cloud per test file behind a fresh fake bridge per test: the
// bridge answers "cloud_sync_fetch" through `bridgeTo` and
// "cloud_access_token" with a token valid for an hour.
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import { bridgeTo, startFakeCloud, type FakeCloud } from "../support/fakeCloud";
import { installFakeBridge, ok, type FakeBridge } from "../support/fakeBridge";

export const hourToken = () => ({ accessToken: "tok-1", expiresAt: new Date(Date.now() + 3_600_000).toISOString() });

export function useCloudBridge(): { cloud: () => FakeCloud; bridge: () => FakeBridge } {
  let cloud: FakeCloud;
  let bridge: FakeBridge;
  beforeAll(async () => {
    cloud = await startFakeCloud();
  });
  afterAll(() => cloud?.close());
  beforeEach(() => {
    cloud.reset();
    bridge = installFakeBridge();
    bridge.answer("cloud_sync_fetch", bridgeTo(cloud));
    bridge.answer("cloud_access_token", () => ok(hourToken()));
  });
  afterEach(() => bridge.remove());
  return { cloud: () => cloud, bridge: () => bridge };
}

export const callsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((call) => call.cmd === cmd);
