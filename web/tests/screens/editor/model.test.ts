// The editor's pure rules: comma lists, the save payload, the pack rules,
// when matching is offered, and the placement target keys.
import { describe, expect, it } from "vitest";
import { AppState, Placement, SkillCatalogMetadata, SkillDetail } from "../../../src/records";
import {
  choosePrimaryPack,
  fieldsOf,
  keepPacks,
  matchCandidates,
  messageOr,
  metadataInput,
  missingFields,
  packChoicesOf,
  parseList,
} from "../../../src/screens/editor/model";
import { placementKey, targetKey } from "../../../src/screens/editor/targets";
import * as sample from "../../support/records";

describe("parseList", () => {
  it.each([
    ["docs, review, docs", ["docs", "review"]],
    [" a ,, b ,", ["a", "b"]],
    ["", []],
    [" , ,", []],
    ["Review, review", ["Review", "review"]],
  ])("%j is saved as %j", (typed, saved) => {
    expect(parseList(typed)).toEqual(saved);
  });
});

const stored = SkillCatalogMetadata.parse(
  sample.catalogMetadata({
    displayName: "React tips",
    primaryPackId: "p1",
    packIds: ["p1", "p2"],
    artwork: "cover-1",
    categories: ["Development"],
    tags: ["react", "review"],
    compatibleAgents: ["claude"],
    notes: "kept",
    favorite: true,
  }),
);

describe("the save payload", () => {
  it("trims, turns blanks into null and keeps the stored artwork", () => {
    const fields = { ...fieldsOf(stored), displayName: " React tips ", shortDescription: "", notes: "  " };
    expect(metadataInput("skill-1", fields, stored)).toStrictEqual({
      skillId: "skill-1",
      displayName: "React tips",
      shortDescription: null,
      longDescription: null,
      publisherId: "pub-1",
      primaryPackId: "p1",
      packIds: ["p1", "p2"],
      artwork: "cover-1",
      categories: ["Development"],
      tags: ["react", "review"],
      compatibleAgents: ["claude"],
      notes: null,
      favorite: true,
    });
  });

  it("starts empty without metadata and sends the lists as typed", () => {
    const fields = { ...fieldsOf(null), displayName: "Writer", publisherId: "pub-1", tags: "docs, review, docs" };
    expect(metadataInput("skill-1", fields, null)).toMatchObject({
      primaryPackId: null,
      packIds: [],
      artwork: null,
      tags: ["docs", "review"],
      categories: [],
      favorite: false,
    });
  });

  it("shows stored lists joined by commas", () => {
    expect(fieldsOf(stored)).toMatchObject({ categories: "Development", tags: "react, review", compatibleAgents: "claude" });
  });

  it.each([
    [{ displayName: " ", publisherId: null }, ["Display name is required.", "Publisher is required."]],
    [{ displayName: "Writer", publisherId: null }, ["Publisher is required."]],
    [{ displayName: "", publisherId: "pub-1" }, ["Display name is required."]],
    [{ displayName: "Writer", publisherId: "pub-1" }, []],
  ])("%j misses %j", (patch, missing) => {
    expect(missingFields({ ...fieldsOf(null), ...patch })).toEqual(missing);
  });
});

describe("the pack rules", () => {
  const state = AppState.parse(
    sample.appState({
      publishers: [sample.publisher(), sample.publisher({ id: "pub-2", displayName: "Other" })],
      packs: [
        sample.pack({ id: "p1" }),
        sample.pack({ id: "p2", displayName: "Extra" }),
        sample.pack({ id: "p3", publisherId: "pub-2" }),
      ],
    }),
  );

  it("offers the chosen publisher's packs only", () => {
    expect(packChoicesOf(state, "pub-1").map((pack) => pack.id)).toEqual(["p1", "p2"]);
    expect(packChoicesOf(state, null)).toEqual([]);
  });

  it("a change of publisher drops the old publisher's primary pack and memberships", () => {
    const fields = { ...fieldsOf(stored), publisherId: "pub-2", packIds: ["p1", "p2", "p3"] };
    expect(keepPacks(fields, packChoicesOf(state, "pub-2"))).toMatchObject({ primaryPackId: null, packIds: ["p3"] });
  });

  it("leaves fields alone when every pack is still offered", () => {
    const fields = fieldsOf(stored);
    expect(keepPacks(fields, packChoicesOf(state, "pub-1"))).toBe(fields);
  });

  it("a chosen primary pack joins the pack ids once", () => {
    const fields = { ...fieldsOf(stored), primaryPackId: null, packIds: ["p2"] };
    expect(choosePrimaryPack(fields, "p1")).toMatchObject({ primaryPackId: "p1", packIds: ["p2", "p1"] });
    expect(choosePrimaryPack(fields, "p2").packIds).toEqual(["p2"]);
    expect(choosePrimaryPack(fields, null)).toMatchObject({ primaryPackId: null, packIds: ["p2"] });
  });
});

describe("matching", () => {
  const placement = (mode: string) =>
    ({
      id: `placement-${mode}`,
      skillId: "skill-1",
      agentId: "claude",
      scope: "global",
      path: "/home/user/.claude/skills/writer",
      mode,
      status: "unmanaged",
      observedHash: null,
      projectId: null,
    });
  const ready = sample.skillSummary({ id: "skill-2", title: "Known", metadataStatus: "ready" });
  const state = AppState.parse(
    sample.appState({ skills: [sample.skillSummary({ status: "unmanaged" }), ready, sample.skillSummary({ id: "skill-3" })] }),
  );
  const detail = (overrides: Record<string, unknown>) =>
    SkillDetail.parse({ skill: sample.skillSummary(), metadata: null, placements: [placement("unmanaged")], revisions: [], ...overrides });

  it.each([
    ["an unmanaged discovery", {}, ["skill-2"]],
    ["a skill with metadata", { metadata: sample.catalogMetadata() }, []],
    ["a skill with revisions", { revisions: [{ contentHash: sample.hashA, skillId: "skill-1", createdAt: "x", fileCount: 1, totalBytes: 1, isCurrent: true }] }, []],
    ["a skill without placements", { placements: [] }, []],
    ["a skill with a managed copy", { placements: [placement("unmanaged"), placement("managed_copy")] }, []],
  ])("%s is offered %j", (_case, overrides, offered) => {
    expect(matchCandidates(detail(overrides), state).map((skill) => skill.id)).toEqual(offered);
  });
});

describe("target keys", () => {
  it.each([
    [{ kind: "agent", agentId: "claude" } as const, "agent:claude"],
    [{ kind: "project", projectId: "p1", agentId: "codex" } as const, "project:p1:codex"],
  ])("%j is %s", (target, key) => {
    expect(targetKey(target)).toBe(key);
  });

  it("a placement takes the project form only with a project id", () => {
    const base = { id: "x", skillId: "skill-1", agentId: "codex", scope: "s", path: "/p", mode: "managed_copy", status: "healthy", observedHash: null };
    expect(placementKey(Placement.parse({ ...base, projectId: "p1" }))).toBe("project:p1:codex");
    expect(placementKey(Placement.parse({ ...base, projectId: null }))).toBe("agent:codex");
  });
});

describe("failure texts", () => {
  it.each([
    [{ message: "Publisher exists." }, "Publisher exists."],
    [{ message: "" }, "Could not add publisher"],
    [new Error("boom"), "boom"],
    ["text", "Could not add publisher"],
  ])("%j reads %s", (error, text) => {
    expect(messageOr(error, "Could not add publisher")).toBe(text);
  });
});
