// Review decisions on the shell store over the fake bridge: the command and
// its arguments, where a plan goes, what is refreshed, and the toasts.
import { afterEach, describe, expect, it } from "vitest";
import { ReviewItem } from "../../../src/records";
import { fail, ok, type CommandHandler } from "../../support/fakeBridge";
import * as sample from "../../support/records";
import { signedInShell, type Fixture } from "../fixture";

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

const failure = { code: "CONFLICT", message: "It changed.", recoverable: true };
const token = "f".repeat(32);
const plan = sample.changePlan({ id: "plan-r", kind: "take_cloud", operations: [sample.refreshPlacement()] });

const localChange = ReviewItem.parse(sample.reviewItem({ id: "l1", kind: "local_changes", details: { path: "/x", reviewToken: token } }));
const untokened = ReviewItem.parse(sample.reviewItem({ id: "l2", kind: "local_changes", details: { path: "/x" } }));
const external = ReviewItem.parse(sample.reviewItem({ id: "e1", kind: "external_change", details: {} }));
const conflict = ReviewItem.parse(sample.reviewItem({ id: "m1", kind: "metadata_conflict", details: sample.metadataConflictDetails() }));
const failed = ReviewItem.parse(sample.reviewItem({ id: "f1", kind: "update_failed", details: { summary: "Gone" } }));
const update = ReviewItem.parse(
  sample.reviewItem({
    id: "u1",
    kind: "update_review",
    placementId: null,
    details: {
      skillId: "skill-1",
      organizationId: "org-1",
      cloudSkillId: "c1",
      slug: "writer",
      reason: "naming",
      summary: "Writer renames",
      candidate: { revisionId: "rev-2", contentHash: sample.hashB, version: 4 },
      installedVersion: 3,
      reviewToken: token,
      installedHash: sample.hashA,
      localHash: sample.hashA,
      destinations: [],
    },
  }),
);

async function shell(answers: Record<string, CommandHandler> = {}) {
  fixture = await signedInShell({ list_review_items: () => ok([sample.reviewItem({ id: "other" })]), ...answers });
  fixture.bridge.calls.length = 0;
  return fixture;
}

const argsOf = (f: Fixture, cmd: string) => f.bridge.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const toastOf = (f: Fixture) => f.toasts().map((entry) => [entry.kind, entry.title, entry.description]);

describe("decisions that answer a plan", () => {
  it.each([
    ["Keep mine", "resolve_local_change", (f: Fixture) => f.store.callbacks.resolveLocalChange(localChange, "keep_mine"), { reviewId: "l1", choice: "keep_mine", reviewToken: token }],
    ["Take cloud version without a token", "resolve_local_change", (f: Fixture) => f.store.callbacks.resolveLocalChange(untokened, "take_cloud"), { reviewId: "l2", choice: "take_cloud", reviewToken: "" }],
    ["Update to", "apply_update_review", (f: Fixture) => f.store.callbacks.applyUpdateReview(update), { reviewId: "u1", consent: { reviewToken: token, candidateHash: sample.hashB } }],
    ["Save as revision", "save_external_change", (f: Fixture) => f.store.callbacks.saveExternalChange(external), { reviewId: "e1", reviewToken: "" }],
  ])("%s sends %s and shows the plan", async (_name, cmd, run, args) => {
    const f = await shell({ [cmd]: () => ok(plan) });
    await run(f);
    expect(argsOf(f, cmd)).toEqual([args]);
    expect(f.store.getState().plan).toMatchObject({ id: "plan-r" });
    expect(f.commands()).toEqual([cmd]);
  });

  it.each([
    ["resolve_local_change", (f: Fixture) => f.store.callbacks.resolveLocalChange(localChange, "keep_mine"), "Could not keep your version"],
    ["resolve_local_change", (f: Fixture) => f.store.callbacks.resolveLocalChange(localChange, "take_cloud"), "Could not take the cloud version"],
    ["apply_update_review", (f: Fixture) => f.store.callbacks.applyUpdateReview(update), "Review the update again"],
    ["save_external_change", (f: Fixture) => f.store.callbacks.saveExternalChange(external), "Could not prepare a revision plan"],
  ])("a refused %s refreshes and shows %#", async (cmd, run) => {
    const f = await shell({ [cmd]: () => fail(failure) });
    await run(f);
    expect(f.commands()).toEqual([cmd, "get_app_state", "list_review_items"]);
    expect(f.store.getState()).toMatchObject({ plan: null, reviewItems: [{ id: "other" }], selectedReviewId: "other" });
    expect(toastOf(f).at(-1)?.[0]).toBe("error");
    expect(toastOf(f).at(-1)?.[2]).toBe("It changed.");
  });
});

describe("decisions applied at once", () => {
  it("metadata: refreshes state and list together, then says what was kept", async () => {
    const f = await shell({ resolve_metadata_conflict: () => ok(null) });
    await f.store.callbacks.resolveMetadataConflict(conflict, "take_cloud");
    expect(argsOf(f, "resolve_metadata_conflict")).toEqual([{ reviewId: "m1", choice: "take_cloud" }]);
    expect(f.commands()).toEqual(["resolve_metadata_conflict", "get_app_state", "list_review_items"]);
    expect(toastOf(f)).toEqual([["success", "Took the cloud metadata", undefined]]);
  });

  it("metadata failure names the choice", async () => {
    const f = await shell({ resolve_metadata_conflict: () => fail(failure) });
    await f.store.callbacks.resolveMetadataConflict(conflict, "keep_mine");
    expect(toastOf(f)).toEqual([["error", "Could not keep your metadata", "It changed."]]);
  });

  it("keep installed: refreshes, reloads the cloud library and says it is pinned", async () => {
    const f = await shell({ keep_installed_revision: () => ok([]) });
    await f.store.callbacks.keepInstalledRevision(update);
    expect(argsOf(f, "keep_installed_revision")).toEqual([{ reviewId: "u1", reviewToken: token }]);
    expect(f.commands()).toEqual(expect.arrayContaining(["get_app_state", "list_review_items", "cloud_library"]));
    expect(toastOf(f)).toEqual([
      ["success", "Kept the installed revision", "It is pinned, so automatic updates leave it alone. Stop pinning it any time."],
    ]);
  });

  it("keep installed refused: refreshes and reports", async () => {
    const f = await shell({ keep_installed_revision: () => fail(failure) });
    await f.store.callbacks.keepInstalledRevision(update);
    expect(f.commands()).toEqual(["keep_installed_revision", "get_app_state", "list_review_items"]);
    expect(toastOf(f)).toEqual([["error", "Could not keep the installed revision", "It changed."]]);
  });

  it("dismiss: the answered list replaces the list with its first item selected, then the state", async () => {
    const answered = [sample.reviewItem({ id: "n1" }), sample.reviewItem({ id: "n2" })];
    const f = await shell({ dismiss_review: () => ok(answered), get_app_state: () => ok(sample.appState({ reviewCount: 2 })) });
    f.store.callbacks.selectReview("n2");
    await f.store.callbacks.dismissReview(failed);
    expect(argsOf(f, "dismiss_review")).toEqual([{ reviewId: "f1" }]);
    expect(f.commands()).toEqual(["dismiss_review", "get_app_state"]);
    expect(f.store.getState()).toMatchObject({ reviewItems: [{ id: "n1" }, { id: "n2" }], selectedReviewId: "n1" });
    expect(f.store.derived().reviewCount).toBe(2);
  });

  it("a refused dismiss shows the native text", async () => {
    const f = await shell({ dismiss_review: () => fail({ code: "VALIDATION", message: "This review needs a decision", recoverable: true }) });
    await f.store.callbacks.dismissReview(failed);
    expect(f.commands()).toEqual(["dismiss_review"]);
    expect(toastOf(f)).toEqual([["error", "Could not dismiss", "This review needs a decision"]]);
  });
});
