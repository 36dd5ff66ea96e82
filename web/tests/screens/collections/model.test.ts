// The collections model over a scripted api: the requests each operation
// sends, the state shown while it runs and after, and its toasts.
import { afterEach, describe, expect, it, test } from "vitest";
import { toast } from "../../../src/app/toaster";
import { toastStore } from "../../../src/app/toaster/store";
import { CollectionRequestError } from "../../../src/cloud";
import { CollectionsModel } from "../../../src/screens/collections/model";
import type { Collection, Folder } from "../../../src/screens/collections/state";
import { deferred, scriptedApi, type ScriptedApi } from "./scriptedApi";

const account = { serverOrigin: "https://cloud.test", userId: "u1" };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const toasts = () => toastStore.snapshot().map(({ kind, title, description }) => ({ kind, title, description }));
const rejected = (code: string) => () => Promise.reject(new CollectionRequestError(code));

const collection = (id: string, name: string, extra: Partial<Collection> = {}): Collection => ({
  id,
  folderId: null,
  name,
  sortOrder: 0,
  skillIds: [],
  ...extra,
});
const folder = (id: string, name: string, sortOrder = 0): Folder => ({ id, name, sortOrder });

afterEach(() => toast.dismiss());

async function readyModel(listing: { folders?: Folder[]; collections?: Collection[] }, org = "o1") {
  const script = scriptedApi();
  script.answer("list", () => Promise.resolve({ folders: listing.folders ?? [], collections: listing.collections ?? [] }));
  let next = 0;
  const model = new CollectionsModel({ newId: () => `new-${++next}` });
  model.setInputs({ api: script.api, account, organizationId: org });
  await settle();
  script.calls.length = 0;
  script.contexts.length = 0;
  return { model, script };
}

const shown = (model: CollectionsModel) => model.getSnapshot();
const names = (model: CollectionsModel) => shown(model).collections.map((c) => c.name);

describe("while the model is off", () => {
  test.each([
    ["no api", false, "o1"],
    ["no active organization", true, null],
  ])("%s: every operation fails at once and sends nothing", async (_case, withApi, org) => {
    const script = scriptedApi();
    const model = new CollectionsModel();
    model.setInputs({ api: withApi ? script.api : null, account, organizationId: org });
    expect(shown(model).status).toBe("off");
    const skill = { id: "s1", title: "Writer" };
    const creations = [model.createCollection("Work"), model.createFolder("Team")];
    expect(creations.map((c) => c.id)).toEqual([null, null]);
    const results = await Promise.all([
      ...creations.map((c) => c.done),
      model.renameCollection("c1", "X"),
      model.moveCollection("c1", null),
      model.deleteCollection("c1"),
      model.renameFolder("f1", "X"),
      model.deleteFolder("f1"),
      model.addSkill("c1", skill),
      model.removeSkill("c1", skill),
      model.toggleSkill("c1", skill),
      model.reorder("c1", ["s1"]),
    ]);
    expect(results.every((r) => r === false)).toBe(true);
    expect(script.calls).toEqual([]);
  });
});

describe("operations that need no request", () => {
  it("succeeds for a rename to the current name, of an unknown id, and for adding a present skill", async () => {
    const { model, script } = await readyModel({ collections: [collection("c1", "Work", { skillIds: ["s1"] })] });
    expect(await model.renameCollection("c1", "  Work ")).toBe(true);
    expect(await model.renameCollection("zz", "Other")).toBe(true);
    expect(await model.moveCollection("c1", null)).toBe(true);
    expect(await model.addSkill("c1", { id: "s1", title: "Writer" })).toBe(true);
    expect(script.calls).toEqual([]);
  });

  it("fails item changes of an unknown collection without a request", async () => {
    const { model, script } = await readyModel({});
    expect(await model.addSkill("zz", { id: "s1", title: "Writer" })).toBe(false);
    expect(await model.removeSkill("zz", { id: "s1", title: "Writer" })).toBe(false);
    expect(await model.reorder("zz", ["s1"])).toBe(false);
    expect(script.calls).toEqual([]);
    expect(toasts()).toEqual([]);
  });
});

describe("createCollection", () => {
  it("returns the new id at once and shows it next in its folder while pending", async () => {
    const { model, script } = await readyModel({
      folders: [folder("f1", "Team")],
      collections: [
        collection("a", "A", { folderId: "f1", sortOrder: 0 }),
        collection("b", "B", { folderId: "f1", sortOrder: 2 }),
        collection("z", "Z", { sortOrder: 9 }),
      ],
    });
    const answer = deferred();
    script.answer("createCollection", () => answer.promise);
    const created = model.createCollection("Work", "f1");
    expect(created.id).toBe("new-1");
    expect(script.calls).toEqual([["createCollection", { id: "new-1", name: "Work", folderId: "f1" }]]);
    expect(script.contexts).toEqual([{ organizationId: "o1", userId: "u1" }]);
    expect(shown(model).collections.find((c) => c.id === "new-1")).toEqual(
      collection("new-1", "Work", { folderId: "f1", sortOrder: 3 }),
    );
    answer.resolve({ changed: true, collection: collection("new-1", "Work", { folderId: "f1", sortOrder: 7 }) });
    expect(await created.done).toBe(true);
    expect(shown(model).collections.find((c) => c.id === "new-1")?.sortOrder).toBe(7);
  });

  it("keeps the collection when adding its skill fails", async () => {
    const { model, script } = await readyModel({});
    script.answer("addItem", rejected("skill_deleted"));
    const created = model.createCollection("Work", null, { id: "s1", title: "Writer" });
    expect(shown(model).collections[0]?.skillIds).toEqual(["s1"]);
    expect(await created.done).toBe(true);
    expect(script.calls).toEqual([
      ["createCollection", { id: "new-1", name: "Work", folderId: null }],
      ["addItem", "new-1", "s1"],
    ]);
    expect(shown(model).collections).toEqual([collection("new-1", "Work")]);
    expect(toasts()).toEqual([
      {
        kind: "error",
        title: "Created “Work”, but couldn't add “Writer”",
        description: "That skill was deleted, so it can't be added.",
      },
    ]);
  });

  it("applies the name rule", async () => {
    const { model, script } = await readyModel({});
    const blank = model.createCollection("   ");
    expect(blank.id).toBeNull();
    expect(await blank.done).toBe(false);
    expect(await model.createCollection(` ${"x".repeat(201)} `).done).toBe(true);
    expect(script.calls).toEqual([["createCollection", { id: "new-1", name: "x".repeat(200), folderId: null }]]);
  });
});

it("deleteFolder moves its collections out of the folder", async () => {
  const { model, script } = await readyModel({
    folders: [folder("f1", "Team"), folder("f2", "Home", 1)],
    collections: [collection("a", "A", { folderId: "f1" }), collection("b", "B", { folderId: "f2" })],
  });
  const answer = deferred();
  script.answer("deleteFolder", () => answer.promise);
  const done = model.deleteFolder("f1");
  const during = shown(model);
  expect(during.folders.map((f) => f.id)).toEqual(["f2"]);
  expect(during.collections.map((c) => [c.id, c.folderId])).toEqual([
    ["a", null],
    ["b", "f2"],
  ]);
  answer.resolve({ changed: true });
  expect(await done).toBe(true);
  expect(shown(model)).toEqual(during);
  expect(script.calls).toEqual([["deleteFolder", "f1"]]);
});

describe("reorder", () => {
  const work = () => collection("c1", "Work", { skillIds: ["a", "b", "c", "d"] });

  it("merges the requested order into the current one", async () => {
    const { model, script } = await readyModel({ collections: [work()] });
    expect(await model.reorder("c1", ["a", "c"])).toBe(true);
    expect(await model.reorder("c1", ["b"])).toBe(true);
    expect(script.calls).toEqual([]);
    const done = model.reorder("c1", ["c", "a"]);
    expect(shown(model).collections[0]?.skillIds).toEqual(["c", "b", "a", "d"]);
    expect(await done).toBe(true);
    expect(script.calls).toEqual([["reorder", "c1", ["c", "b", "a", "d"]]]);
    expect(shown(model).collections[0]?.skillIds).toEqual(["c", "b", "a", "d"]);
  });

  test.each([
    ["the resend succeeds", true, []],
    [
      "the resend fails",
      false,
      [{ kind: "error", title: "Couldn't reorder “Work”", description: "That collection no longer exists." }],
    ],
  ])("items changed elsewhere: reads the collection and resends once; %s", async (_case, resendOk, expected) => {
    const { model, script } = await readyModel({ collections: [work()] });
    let sends = 0;
    script.answer("reorder", (_id, ids) => {
      sends++;
      if (sends === 1) return Promise.reject(new CollectionRequestError("collection_items_changed"));
      if (!resendOk) return Promise.reject(new CollectionRequestError("not_found"));
      return Promise.resolve({ changed: true, collection: collection("c1", "Work", { skillIds: ids as string[] }) });
    });
    script.answer("get", () => Promise.resolve(collection("c1", "Work", { skillIds: ["b", "a", "e"] })));
    expect(await model.reorder("c1", ["c", "a"])).toBe(resendOk);
    expect(script.calls.slice(0, 3)).toEqual([
      ["reorder", "c1", ["c", "b", "a", "d"]],
      ["get", "c1"],
      ["reorder", "c1", ["b", "a", "e"]],
    ]);
    expect(toasts()).toEqual(expected);
    if (resendOk) expect(shown(model).collections[0]?.skillIds).toEqual(["b", "a", "e"]);
  });
});

it("a rename refused with not_found drops the name and lists again", async () => {
  const { model, script } = await readyModel({ collections: [collection("c1", "Work")] });
  const answer = deferred();
  script.answer("updateCollection", () => answer.promise);
  const done = model.renameCollection("c1", "Play");
  expect(names(model)).toEqual(["Play"]);
  script.answer("list", () => Promise.resolve({ folders: [], collections: [] }));
  answer.reject(new CollectionRequestError("not_found"));
  expect(await done).toBe(false);
  await settle();
  expect(script.calls).toEqual([["updateCollection", "c1", { name: "Play" }], ["list"]]);
  expect(names(model)).toEqual([]);
  expect(toasts()).toEqual([
    { kind: "error", title: "Couldn't rename “Work”", description: "That collection no longer exists." },
  ]);
});

describe("failure toasts", () => {
  test.each<[string, (m: CollectionsModel) => Promise<boolean>, string, string]>([
    [
      "add",
      (m) => m.addSkill("c1", { id: "s9", title: "Writer" }),
      "Couldn't add “Writer” to “Work”",
      "A collection can hold up to 2,000 skills, and you can have up to 1,000 collections.",
    ],
    ["create-folder", (m) => m.createFolder("Team").done, "Couldn't create the folder “Team”", "You can have up to 200 folders."],
    ["rename", (m) => m.renameCollection("c1", "Play"), "Couldn't rename “Work”", "You've reached the limit for collections."],
  ])("collection_limit_reached for %s", async (_kind, call, title, description) => {
    const { model, script } = await readyModel({ collections: [collection("c1", "Work")] });
    for (const method of ["addItem", "createFolder", "updateCollection"] as const)
      script.answer(method, rejected("collection_limit_reached"));
    const before = shown(model);
    expect(await call(model)).toBe(false);
    expect(toasts()).toEqual([{ kind: "error", title, description }]);
    expect(shown(model)).toEqual(before);
    expect(script.calls.filter(([m]) => m === "list")).toEqual([]);
  });

  test.each([
    ["a message", new TypeError("Failed to fetch"), "We couldn't reach the skill library. Check your connection and try again."],
    ["a blank message", new TypeError("  "), "Something went wrong. Try again."],
  ])("an unreachable cloud with %s", async (_case, error, description) => {
    const { model, script } = await readyModel({ collections: [collection("c1", "Work")] });
    script.answer("deleteCollection", () => Promise.reject(error));
    expect(await model.deleteCollection("c1")).toBe(false);
    expect(toasts()).toEqual([{ kind: "error", title: "Couldn't delete “Work”", description }]);
    expect(names(model)).toEqual(["Work"]);
  });
});

describe("listing", () => {
  it("a failed listing is an error with the load text until retried", async () => {
    const script = scriptedApi();
    script.answer("list", rejected("collections_require_user"));
    const model = new CollectionsModel();
    model.setInputs({ api: script.api, account, organizationId: "o1" });
    expect(shown(model).status).toBe("loading");
    await settle();
    expect(shown(model)).toMatchObject({
      status: "error",
      errorText: "Collections belong to a person. Sign in with your own account to use them.",
    });
    script.answer("list", () => Promise.resolve({ folders: [], collections: [collection("c1", "Work")] }));
    model.retry();
    expect(shown(model).status).toBe("loading");
    await settle();
    expect(shown(model)).toMatchObject({ status: "ready", collections: [collection("c1", "Work")] });
  });

  it("sorts by sortOrder, then name, then id", async () => {
    const { model } = await readyModel({
      folders: [folder("f2", "B", 1), folder("f1", "A", 1), folder("f0", "Z", 0)],
      collections: [collection("c3", "Beta", { sortOrder: 1 }), collection("c2", "Alpha", { sortOrder: 1 }), collection("c1", "Alpha", { sortOrder: 1 })],
    });
    expect(shown(model).folders.map((f) => f.id)).toEqual(["f0", "f1", "f2"]);
    expect(shown(model).collections.map((c) => c.id)).toEqual(["c1", "c2", "c3"]);
  });
});

it("overlapping operations: the shown state is the base plus those still running", async () => {
  const { model, script } = await readyModel({ collections: [collection("c1", "Work"), collection("c2", "Home", { sortOrder: 1 })] });
  const rename = deferred();
  const add = deferred();
  script.answer("updateCollection", () => rename.promise);
  script.answer("addItem", () => add.promise);
  const renamed = model.renameCollection("c1", "Play");
  const added = model.addSkill("c2", { id: "s1", title: "Writer" });
  expect(shown(model).collections.map((c) => [c.name, c.skillIds])).toEqual([
    ["Play", []],
    ["Home", ["s1"]],
  ]);
  add.reject(new CollectionRequestError("skill_not_found"));
  expect(await added).toBe(false);
  expect(shown(model).collections.map((c) => [c.name, c.skillIds])).toEqual([
    ["Play", []],
    ["Home", []],
  ]);
  rename.resolve({});
  expect(await renamed).toBe(true);
  expect(names(model)).toEqual(["Play", "Home"]);
});

it("a key change hides the old key's pending operations and lists the new key", async () => {
  const { model, script } = await readyModel({ collections: [collection("c1", "Work")] });
  const rename = deferred();
  script.answer("updateCollection", () => rename.promise);
  const renamed = model.renameCollection("c1", "Play");
  script.answer("list", () => Promise.resolve({ folders: [], collections: [collection("c1", "Work")] }));
  model.setInputs({ api: script.api, account, organizationId: "o2" });
  expect(shown(model).status).toBe("loading");
  await settle();
  expect(script.contexts.at(-1)).toEqual({ organizationId: "o2", userId: "u1" });
  expect(names(model)).toEqual(["Work"]);
  model.setInputs({ api: script.api, account, organizationId: "o1" });
  expect(names(model)).toEqual(["Play"]);
  rename.resolve({});
  await renamed;
});
