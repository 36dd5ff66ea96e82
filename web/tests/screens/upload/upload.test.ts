// The upload target rule and text, and the publish and retry flows over the
// fake bridge: requests, busy flag, the view afterwards and the toasts.
import { afterEach, describe, expect, it, test } from "vitest";
import type { Organization } from "../../../src/records";
import { uploadTarget, uploadText } from "../../../src/screens/upload";
import { fail, ok, type CommandHandler } from "../../support/fakeBridge";
import * as sample from "../../support/records";
import { settle, signedInShell, type Fixture } from "../fixture";

const org = (id: string, name: string, role: Organization["role"], personal = false): Organization => ({
  id,
  name,
  slug: id,
  role,
  personal,
});
const home = (role: Organization["role"]) => org("home", "Home", role, true);
const team = (role: Organization["role"]) => org("team", "Team", role);

describe("upload target", () => {
  test.each<[string, Organization[], string | null, string | null, boolean, boolean]>([
    ["no organizations", [], null, null, true, false],
    ["members only", [home("member"), team("member")], null, null, false, false],
    ["owner of the personal one and admin of another", [team("admin"), home("owner")], null, "home", true, true],
    ["the picked one", [home("owner"), team("admin")], "team", "team", true, true],
    ["a picked member organization falls back", [home("member"), team("admin")], "home", "team", true, false],
    ["only an admin organization", [team("admin")], null, "team", true, false],
  ])("%s", (_case, organizations, picked, target, canPublish, showChoice) => {
    const result = uploadTarget(organizations, picked);
    expect([result.target?.id ?? null, result.canPublish, result.showChoice]).toEqual([target, canPublish, showChoice]);
  });

  it("names the target library or the personal one", () => {
    expect(uploadText(home("owner"))).toBe(
      "These skills are only on this computer. Choose the ones to add to the Home cloud library. Skills you leave unchecked stay on this computer and are not uploaded.",
    );
    expect(uploadText(null)).toContain("add to your personal cloud library.");
  });
});

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

const failure = { code: "NETWORK", message: "The cloud did not answer.", recoverable: true };
const local = (uploadStatus: string) => sample.appState({ skills: [sample.skillSummary({ uploadStatus })] });

async function shell(answers: Record<string, CommandHandler>) {
  fixture = await signedInShell(answers);
  fixture.bridge.calls.length = 0;
  return fixture;
}

describe("publish", () => {
  test.each([
    [["s1"], "Uploading 1 skill to your cloud library"],
    [["s1", "s2"], "Uploading 2 skills to your cloud library"],
  ])("queues %j and goes to the computer view", async (ids, title) => {
    const f = await shell({ publish_skills: () => ok({ queuedSkillIds: ids, state: local("pending") }) });
    f.store.navigate({ view: "upload" });
    const running = f.store.callbacks.publishSkills(ids, "team");
    expect(f.store.getState().uploadBusy).toBe(true);
    await running;
    expect(f.bridge.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ["publish_skills", { skillIds: ids, organizationId: "team" }],
      ["list_unpublished_skills", {}],
    ]);
    expect(f.store.getState()).toMatchObject({ uploadBusy: false, route: { view: "mac" } });
    expect(f.toasts()).toMatchObject([{ kind: "success", title }]);
  });

  it("a failure keeps the view and the lists", async () => {
    const f = await shell({ publish_skills: () => fail(failure) });
    f.store.navigate({ view: "upload" });
    const before = f.store.getState().localState;
    await f.store.callbacks.publishSkills(["s1"], null);
    expect(f.bridge.calls.map(({ cmd }) => cmd)).toEqual(["publish_skills"]);
    expect(f.store.getState()).toMatchObject({ uploadBusy: false, route: { view: "upload" }, localState: before });
    expect(f.toasts()).toMatchObject([{ kind: "error", title: "Could not upload the skills", description: failure.message }]);
  });
});

describe("retry uploads", () => {
  test.each([
    ["all sent", "none", { kind: "success", title: "Uploads sent to your cloud library" }],
    [
      "one still failed",
      "failed",
      { kind: "error", title: "Some skills are still not uploaded", description: "They are safe on this computer. Try again later." },
    ],
  ])("%s", async (_case, status, shown) => {
    const f = await shell({ retry_cloud_uploads: () => ok(local(status)) });
    const running = f.store.callbacks.retryUploads();
    expect(f.store.getState().uploadBusy).toBe(true);
    await running;
    await settle();
    const commands = f.commands();
    expect(commands.slice(0, 1)).toEqual(["retry_cloud_uploads"]);
    expect(commands).toContain("cloud_library");
    expect(f.store.getState().uploadBusy).toBe(false);
    expect(f.store.getState().localState?.skills[0]?.uploadStatus).toBe(status);
    expect(f.toasts()).toMatchObject([shown]);
  });

  it("a rejection reads Could not retry the uploads", async () => {
    const f = await shell({ retry_cloud_uploads: () => fail(failure) });
    await f.store.callbacks.retryUploads();
    expect(f.store.getState().uploadBusy).toBe(false);
    expect(f.toasts()).toMatchObject([{ kind: "error", title: "Could not retry the uploads", description: failure.message }]);
  });

  it("does nothing while an upload is busy", async () => {
    const f = await shell({ retry_cloud_uploads: () => ok(local("none")), publish_skills: () => ok({ queuedSkillIds: [], state: local("none") }) });
    const first = f.store.callbacks.retryUploads();
    await Promise.all([f.store.callbacks.retryUploads(), f.store.callbacks.publishSkills(["s1"], null), first]);
    expect(f.commands().filter((cmd) => cmd === "retry_cloud_uploads" || cmd === "publish_skills")).toEqual(["retry_cloud_uploads"]);
  });
});
