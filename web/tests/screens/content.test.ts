// The library views' content as data: count texts, empty states, the packs
// table, the publisher page's groups and detail, the pack page and download-all.
import { describe, expect, it } from "vitest";
import { AppState, FolderConfiguration, SkillSummary } from "../../src/records";
import { downloadAllOf, libraryContent } from "../../src/screens/library";
import { derive } from "../../src/screens/shell/derived";
import { initialShellState, type Route, type ShellState } from "../../src/screens/shell/state";
import * as sample from "../support/records";

const skill = (id: string, overrides: Record<string, unknown> = {}) =>
  sample.skillSummary({ id, title: id, metadataStatus: "ready", ...overrides });

function stateWith(
  route: Route,
  catalog: Record<string, unknown> | null,
  extra: Partial<ShellState> = {},
  local: Record<string, unknown> = {},
): ShellState {
  return {
    ...initialShellState,
    signIn: "in",
    route,
    cloudLibrary: catalog ? AppState.parse(sample.appState(catalog)) : null,
    localState: AppState.parse(sample.appState(local)),
    folderConfiguration: FolderConfiguration.parse(sample.folderConfiguration()),
    ...extra,
  };
}
const content = (state: ShellState) => libraryContent(state, derive(state));

describe("skills and favorites", () => {
  const five = ["Alpha", "Beta", "Gamma", "Delta", "Writer"].map((t) => skill(t, { publisherName: "Acme" }));

  it.each([
    [0, "0 skills"],
    [1, "1 skill"],
    [5, "5 skills"],
  ])("counts %i skills", (n, text) => {
    expect(content(stateWith({ view: "skills" }, { skills: five.slice(0, n) })).count).toBe(text);
  });

  it("counts 2 of 5 while searching", () => {
    const shown = content(stateWith({ view: "skills" }, { skills: five }, { search: "ta" }));
    expect(shown).toMatchObject({ kind: "skills", count: "2 of 5 skills" });
  });

  it("has no favorites yet", () => {
    expect(content(stateWith({ view: "favorites" }, { skills: five }))).toMatchObject({
      kind: "empty",
      count: "0 skills",
      empty: { text: "No favorite skills yet." },
    });
  });

  it("tells a cloud library from a local one when there are no skills", () => {
    expect(content(stateWith({ view: "skills" }, { skills: [] }))).toMatchObject({
      empty: { title: "No skills yet", text: "Upload skills to your Quenmarrow library on the web, then download them here." },
    });
    const local = content(stateWith({ view: "skills" }, null, {}, { skills: [] }));
    expect(local).toMatchObject({
      empty: { title: "No skills yet", text: "Add a skill or scan your agent folders to build this library.", scan: true },
    });
  });
});

describe("on this computer", () => {
  it("is empty, then matches nothing", () => {
    expect(content(stateWith({ view: "mac" }, null, {}, { skills: [] }))).toMatchObject({
      empty: { title: "Nothing on this computer yet", scan: true },
    });
    expect(content(stateWith({ view: "mac" }, null, { search: "zz" }, { skills: [skill("Writer")] }))).toMatchObject({
      empty: { text: "No skills match your search." },
    });
  });
});

const pub = (id: string, displayName: string) => sample.publisher({ id, displayName });

describe("publishers and packs", () => {
  it.each([
    ["none", [], [], "", "No publishers yet."],
    ["no match", [skill("a", { publisherId: "p1" })], [pub("p1", "Acme")], "zzz", "No publishers match your search."],
  ])("publishers: %s", (_case, skills, publishers, search, text) => {
    expect(content(stateWith({ view: "publishers" }, { skills, publishers }, { search }))).toMatchObject({ empty: { text } });
  });

  it("reads a gone publisher", () => {
    expect(content(stateWith({ view: "publishers", publisherId: "gone" }, { skills: [] }))).toMatchObject({
      name: "Publisher",
      empty: { text: "This publisher is no longer in your library." },
    });
  });

  it("lists packs with an unknown publisher as —", () => {
    const packs = [sample.pack({ id: "k1", publisherId: "nobody", displayName: "Docs" })];
    const skills = [skill("a", { primaryPackId: "k1" }), skill("b", { primaryPackId: "k1" })];
    expect(content(stateWith({ view: "packs" }, { skills, packs }))).toMatchObject({
      count: "1 pack",
      rows: [{ publisherName: "—", skills: 2 }],
    });
    expect(content(stateWith({ view: "packs" }, { skills: [], packs }))).toMatchObject({ empty: { text: "No packs yet." } });
    expect(content(stateWith({ view: "packs" }, { skills, packs }, { search: "zzz" }))).toMatchObject({
      empty: { text: "No packs match your search." },
    });
  });

  it("reads an empty and a gone pack page", () => {
    const packs = [sample.pack({ id: "k1", publisherId: "p1" })];
    const skills = [skill("a", { publisherId: "p1" })];
    expect(content(stateWith({ view: "packs", packId: "k1" }, { skills, packs }))).toMatchObject({
      empty: { text: "No skills in this pack yet." },
    });
    expect(content(stateWith({ view: "packs", packId: "gone" }, { skills, packs }))).toMatchObject({
      name: "Pack",
      empty: { text: "This pack is no longer in your library." },
    });
  });

  it("groups a publisher page by pack order, then Singles", () => {
    const publishers = [pub("p1", "Acme")];
    const packs = [
      sample.pack({ id: "k2", publisherId: "p1", displayName: "Second", sortOrder: 2 }),
      sample.pack({ id: "k1", publisherId: "p1", displayName: "First", sortOrder: 1 }),
    ];
    const skills = [
      skill("e", { publisherId: "p1" }),
      skill("d", { publisherId: "p1", primaryPackId: "k2" }),
      skill("c", { publisherId: "p1", primaryPackId: "k1" }),
      skill("b", { publisherId: "p1", primaryPackId: "unlisted" }),
      skill("a", { publisherId: "p1", primaryPackId: "k1" }),
    ];
    const page = content(stateWith({ view: "publishers", publisherId: "p1" }, { skills, publishers, packs }));
    if (page.kind !== "publisher") throw new Error(page.kind);
    expect(page.detail).toBe("2 packs · 5 skills");
    expect(page.groups.map((g) => [g.pack?.displayName ?? "Singles", g.skills.map((s) => s.id)])).toEqual([
      ["First", ["a", "c"]],
      ["Second", ["d"]],
      ["Singles", ["b", "e"]],
    ]);
    const singles = content(
      stateWith({ view: "publishers", publisherId: "p1" }, { skills: skills.map((s) => ({ ...s, primaryPackId: null })), publishers }),
    );
    expect(singles).toMatchObject({ detail: "5 skills" });
  });
});

describe("download-all", () => {
  const linked = (id: string, syncStatus: string) =>
    SkillSummary.parse(skill(id, { cloud: sample.cloudLink({ cloudSkillId: id, syncStatus }) }));
  const state = (skill: SkillSummary) => skill.cloud!.syncStatus;
  it.each([
    ["no cloud skills", [SkillSummary.parse(skill("a"))], null],
    ["all cloud only", [linked("a", "cloud_only"), linked("b", "cloud_only")], "Download all"],
    ["two of three", [linked("a", "cloud_only"), linked("b", "cloud_only"), linked("c", "downloaded")], "Download 2 more"],
    ["none waiting", [linked("a", "downloaded")], "All downloaded"],
  ])("%s", (_case, skills, label) => {
    expect(downloadAllOf(skills, state)?.label ?? null).toBe(label);
  });
});
