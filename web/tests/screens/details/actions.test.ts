// The panel's own commands over the fake bridge: unpinning with its refreshes
// and the upload under another cloud name, with their toasts.
import { afterEach, describe, expect, it } from "vitest";
import { fail, ok } from "../../support/fakeBridge";
import * as sample from "../../support/records";
import { signedInShell, type Fixture } from "../fixture";

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

const failure = { code: "NETWORK", message: "The cloud did not answer.", recoverable: true };
const pinned = sample.skillSummary({ cloud: sample.cloudLink({ pinnedRevisionId: "rev-0" }) });
const detail = { skill: pinned, metadata: null, placements: [], revisions: [] };
const titles = (f: Fixture) => f.toasts().map((entry) => [entry.kind, entry.title, entry.description ?? null]);

describe("unpinning", () => {
  it("refreshes reviews, the cloud library and the open detail", async () => {
    const f = (fixture = await signedInShell({
      unpin_cloud_revision: () => ok(sample.appState()),
      get_skill_detail: () => ok(detail),
    }));
    await f.store.selectSkill({ source: "local", id: "skill-1" });
    f.bridge.calls.length = 0;
    await f.store.callbacks.unpinCloudRevision("skill-1");
    expect(f.bridge.calls[0]).toEqual({ cmd: "unpin_cloud_revision", args: { skillId: "skill-1" } });
    expect(f.commands()).toEqual(expect.arrayContaining(["get_app_state", "list_review_items", "cloud_library", "get_skill_detail"]));
    expect(titles(f)).toEqual([["success", "Stopped pinning", "Automatic updates keep this skill up to date again."]]);
  });

  it("does not load a detail that is not open, and reports a refusal", async () => {
    const f = (fixture = await signedInShell({ unpin_cloud_revision: () => fail(failure) }));
    await f.store.callbacks.unpinCloudRevision("skill-1");
    expect(f.commands()).not.toContain("get_skill_detail");
    expect(titles(f)).toEqual([["error", "Could not stop pinning", "The cloud did not answer."]]);
  });
});

describe("uploading under another name", () => {
  it.each([
    ["taken", ok(sample.appState({ skills: [sample.skillSummary({ title: "Renamed" })] })), true, ["success", "Uploading as /my-skill", null]],
    ["refused", fail(failure), false, ["error", "Could not use that name", "The cloud did not answer."]],
  ])("a name the core %s", async (_case, answer, taken, shown) => {
    let busyDuring = false;
    const f = (fixture = await signedInShell({
      set_cloud_upload_slug: () => {
        busyDuring = f.store.getState().uploadBusy;
        return answer;
      },
    }));
    expect(await f.store.callbacks.setCloudUploadSlug("skill-1", "my-skill")).toBe(taken);
    expect(f.bridge.calls.at(-1)).toEqual({ cmd: "set_cloud_upload_slug", args: { skillId: "skill-1", slug: "my-skill" } });
    expect(busyDuring).toBe(true);
    expect(f.store.getState().uploadBusy).toBe(false);
    expect(titles(f)).toEqual([shown]);
    if (taken) expect(f.store.getState().localState?.skills[0]?.title).toBe("Renamed");
  });
});
