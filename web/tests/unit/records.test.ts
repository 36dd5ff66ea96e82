// Accept/reject behaviour and normalisation of the record schemas.
import { describe, expect, it, test } from "vitest";
import {
  AppState,
  ChangePlan,
  CloudLink,
  DiffSummary,
  DomainErrorDto,
  FolderConfiguration,
  Pack,
  Publisher,
  ReviewItem,
  SkillDocument,
  SkillCatalogMetadata,
  SkillSummary,
} from "../../src/records";
import * as sample from "../support/records";

const withoutKey = (record: Record<string, unknown>, key: string) => {
  const copy = { ...record };
  delete copy[key];
  return copy;
};

describe("plain and strict records", () => {
  it("drops an undeclared top-level key of AppState", () => {
    const parsed = AppState.parse({ ...sample.appState(), extra: 1 });
    expect(parsed).not.toHaveProperty("extra");
  });

  test.each([
    ["SkillDocument", SkillDocument, { ...sample.skillDocument(), extra: 1 }],
    ["CloudLink", CloudLink, { ...sample.cloudLink(), kind: "team" }],
    ["SkillEntrypoint", SkillDocument, sample.skillDocument({ entrypoint: { status: "missing", markdown: "" } })],
  ])("refuses an undeclared key of the strict %s", (_name, schema, value) => {
    expect(schema.safeParse(value).success).toBe(false);
  });
});

describe("SkillSummary", () => {
  test.each([
    ["absent", withoutKey(sample.skillSummary(), "uploadStatus")],
    ["null", sample.skillSummary({ uploadStatus: null })],
  ])("reads uploadStatus %s as none", (_case, value) => {
    expect(SkillSummary.parse(value).uploadStatus).toBe("none");
  });

  it("fills an absent cloud link with null but refuses a malformed one", () => {
    expect(SkillSummary.parse(withoutKey(sample.skillSummary(), "cloud")).cloud).toBeNull();
    expect(SkillSummary.safeParse(sample.skillSummary({ cloud: { slug: "x" } })).success).toBe(false);
  });

  test.each([
    ["upper-case hexadecimal", "A".repeat(64), true],
    ["63 digits", "a".repeat(63), false],
    ["65 digits", "a".repeat(65), false],
    ["a non-hex letter", "g".repeat(64), false],
  ])("currentRevisionHash with %s", (_case, hash, ok) => {
    expect(SkillSummary.safeParse(sample.skillSummary({ currentRevisionHash: hash })).success).toBe(ok);
  });

  test.each([
    ["a dot", "skill.1", false],
    ["101 characters", "s".repeat(101), false],
    ["100 characters", "s".repeat(100), true],
    ["empty", "", false],
  ])("id with %s", (_case, id, ok) => {
    expect(SkillSummary.safeParse(sample.skillSummary({ id })).success).toBe(ok);
  });
});

describe("FolderConfiguration", () => {
  const agents = sample.folderConfiguration().agents;

  it("requires exactly five agents", () => {
    expect(FolderConfiguration.safeParse(sample.folderConfiguration({ agents: agents.slice(0, 4) })).success).toBe(
      false,
    );
  });

  it("fills autoUpdate and its interval when absent", () => {
    const value = withoutKey(withoutKey(sample.folderConfiguration(), "autoUpdate"), "autoUpdateIntervalMinutes");
    expect(FolderConfiguration.parse(value)).toMatchObject({ autoUpdate: true, autoUpdateIntervalMinutes: 15 });
  });

  test.each([
    [0, false],
    [1, true],
    [1440, true],
    [1441, false],
    [1.5, false],
  ])("autoUpdateIntervalMinutes %s", (minutes, ok) => {
    const value = sample.folderConfiguration({ autoUpdateIntervalMinutes: minutes });
    expect(FolderConfiguration.safeParse(value).success).toBe(ok);
  });
});

describe("Publisher displayName", () => {
  it("is trimmed before its length is checked", () => {
    expect(Publisher.parse(sample.publisher({ displayName: "  Acme  " })).displayName).toBe("Acme");
    expect(Publisher.safeParse(sample.publisher({ displayName: "   " })).success).toBe(false);
    expect(Publisher.safeParse(sample.publisher({ displayName: ` ${"x".repeat(120)} ` })).success).toBe(true);
  });

  it("counts code points, as the core does", () => {
    // 120 characters outside the Basic Multilingual Plane are 240 units but 120 characters; one more is too long.
    expect(Publisher.safeParse(sample.publisher({ displayName: "😀".repeat(120) })).success).toBe(true);
    expect(Publisher.safeParse(sample.publisher({ displayName: "😀".repeat(120) + "x" })).success).toBe(false);
    expect(Publisher.safeParse(sample.publisher({ displayName: "x".repeat(121) })).success).toBe(false);
  });
});

describe("FileDiff", () => {
  const common = { path: "SKILL.md", kind: "modified", beforeSize: 1, afterSize: 2, beforeHash: null, afterHash: null };
  const diff = (entry: Record<string, unknown>) => ({ addedCount: 0, removedCount: 0, modifiedCount: 1, entries: [entry] });

  test.each([
    ["binary with null texts", { ...common, binary: true, beforeText: null, afterText: null, unifiedDiff: null }, true],
    ["binary with an empty beforeText", { ...common, binary: true, beforeText: "", afterText: null, unifiedDiff: null }, false],
    ["binary without beforeText", { ...common, binary: true, afterText: null, unifiedDiff: null }, false],
    ["text with texts", { ...common, binary: false, beforeText: "a", afterText: "b", unifiedDiff: "-a\n+b" }, true],
    ["text with a 2,001-unit beforeText", { ...common, binary: false, beforeText: "a".repeat(2001), afterText: null, unifiedDiff: null }, false],
  ])("%s", (_case, entry, ok) => {
    expect(DiffSummary.safeParse(diff(entry)).success).toBe(ok);
  });
});

describe("review details", () => {
  it("falls through to the catch-all alternative, keeping only its keys", () => {
    const item = sample.reviewItem({
      kind: "missing",
      details: { summary: "Gone", path: "/x", unknownKey: 1, artifactId: null },
    });
    expect(ReviewItem.parse(item).details).toEqual({ summary: "Gone", path: "/x", artifactId: null });
  });

  it("fails the item when a listed key of the catch-all has the wrong type", () => {
    expect(ReviewItem.safeParse(sample.reviewItem({ details: { summary: 5 } })).success).toBe(false);
  });

  test.each([["a text", "changed"], ["null", null], ["a list", []]])("fails the item when details is %s", (_c, details) => {
    expect(ReviewItem.safeParse(sample.reviewItem({ details })).success).toBe(false);
  });

  it("picks the changed-copy alternative before the catch-all and drops its undeclared keys", () => {
    const details = { ...sample.reviewItem().details, summary: "dropped by the alternative" };
    expect(ReviewItem.parse(sample.reviewItem({ details })).details).not.toHaveProperty("summary");
  });
});

describe("ChangePlan operations", () => {
  it("drops the cloud part of commit_import and the project of place_skill", () => {
    const place = sample.placeSkill({ projectId: "project-1" });
    const plan = ChangePlan.parse(
      sample.changePlan({ operations: [sample.commitImport({ cloud: { organizationId: "o" } }), place] }),
    );
    expect(plan.operations[0]).not.toHaveProperty("cloud");
    expect(plan.operations[1]).not.toHaveProperty("projectId");
  });

  test.each([["an unknown type", { type: "delete_everything" }], ["a capitalised mode", { mode: "Symlink" }]])(
    "refuses %s",
    (_case, change) => {
      const operation = { ...sample.commitImport(), ...change };
      if ("mode" in change) Object.assign(operation, { type: "place_skill" });
      expect(ChangePlan.safeParse(sample.changePlan({ operations: [operation] })).success).toBe(false);
    },
  );
});

describe("length and count limits", () => {
  const words = (n: number, length = 3) => Array.from({ length: n }, (_, i) => `${i}`.padStart(length, "w"));
  const fileDiff = (unifiedDiff: string) => ({
    addedCount: 0,
    removedCount: 0,
    modifiedCount: 1,
    entries: [{ path: "a", kind: "modified", beforeSize: 1, afterSize: 1, beforeHash: null, afterHash: null, binary: false, beforeText: null, afterText: null, unifiedDiff }],
  });
  const metadataConflict = (local: Record<string, unknown>) => sample.reviewItem({ kind: "metadata_conflict", details: sample.metadataConflictDetails(local) });
  type Check = { safeParse(value: unknown): { success: boolean } };
  test.each<[string, Check, (n: number) => unknown, number]>([
    ["Publisher shortDescription", Publisher, (n) => sample.publisher({ shortDescription: "x".repeat(n) }), 280],
    ["Publisher artwork", Publisher, (n) => sample.publisher({ artwork: "x".repeat(n) }), 40],
    ["Publisher homepage", Publisher, (n) => sample.publisher({ homepage: "x".repeat(n) }), 500],
    ["Pack displayName", Pack, (n) => sample.pack({ displayName: "x".repeat(n) }), 120],
    ["Pack description", Pack, (n) => sample.pack({ description: "x".repeat(n) }), 500],
    ["Pack accent", Pack, (n) => sample.pack({ accent: "x".repeat(n) }), 40],
    ["metadata shortDescription", SkillCatalogMetadata, (n) => sample.catalogMetadata({ shortDescription: "x".repeat(n) }), 280],
    ["metadata longDescription", SkillCatalogMetadata, (n) => sample.catalogMetadata({ longDescription: "x".repeat(n) }), 5000],
    ["metadata notes", SkillCatalogMetadata, (n) => sample.catalogMetadata({ notes: "x".repeat(n) }), 5000],
    ["metadata packIds", SkillCatalogMetadata, (n) => sample.catalogMetadata({ packIds: words(n) }), 50],
    ["metadata tags", SkillCatalogMetadata, (n) => sample.catalogMetadata({ tags: words(n) }), 50],
    ["metadata category length", SkillCatalogMetadata, (n) => sample.catalogMetadata({ categories: ["x".repeat(n)] }), 80],
    ["metadata compatibleAgents", SkillCatalogMetadata, (n) => sample.catalogMetadata({ compatibleAgents: words(n) }), 50],
    ["unifiedDiff", DiffSummary, (n) => fileDiff("x".repeat(n)), 200000],
    ["metadata conflict title", ReviewItem, (n) => metadataConflict({ title: "x".repeat(n) }), 300],
    ["core error message", DomainErrorDto, (n) => ({ code: "VALIDATION", message: "x".repeat(n), recoverable: true }), 500],
    ["core error field", DomainErrorDto, (n) => ({ code: "VALIDATION", message: "m", field: "x".repeat(n), recoverable: true }), 100],
  ])("%s: %i accepted, one more refused", (_case, schema, make, max) => {
    expect(schema.safeParse(make(max)).success).toBe(true);
    expect(schema.safeParse(make(max + 1)).success).toBe(false);
  });
});

describe("review details alternatives, tried in order", () => {
  const cloudChange = { skillId: "skill-1", placementId: "placement-1", path: "/x", cloudRevisionHash: sample.hashA, localHash: null };
  const emptyDiff = { addedCount: 0, removedCount: 0, modifiedCount: 0, entries: [] };
  const failedPlan = {
    skillId: "skill-1",
    planId: "plan-1",
    planKind: "import",
    reason: "interrupted",
    summary: "The import stopped.",
    message: "",
    copies: ["/x"],
    workingState: "restored",
    diff: null,
  };
  test.each([
    ["a placed cloud copy's local change", { ...cloudChange, surplus: 1 }, cloudChange],
    ["a failed plan", { ...failedPlan, surplus: 1 }, failedPlan],
    ["a metadata conflict", sample.metadataConflictDetails({ publisher: null }), sample.metadataConflictDetails({ publisher: null })],
    // A failed plan carries no diff; with one it falls to the catch-all, which keeps its listed keys.
    ["a failed plan with a diff", { ...failedPlan, diff: emptyDiff }, { summary: failedPlan.summary, reason: "interrupted", message: "", diff: emptyDiff }],
  ])("%s", (_case, details, expected) => {
    expect(ReviewItem.parse(sample.reviewItem({ details })).details).toEqual(expected);
  });

  it("fails a metadata conflict whose strict side holds an unknown key: the catch-all refuses its diff", () => {
    expect(ReviewItem.safeParse(sample.reviewItem({ details: sample.metadataConflictDetails({ surplus: 1 }) })).success).toBe(false);
  });
});
