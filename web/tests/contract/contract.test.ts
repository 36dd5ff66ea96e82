// Records written by the native core's own writers (samples/, made by
// native/write_samples.cpp) must pass the page's schemas, and no key the core
// writes may vanish in the check unless it is dropped by design (listed once
// below). Strict records already refuse unknown keys; this catches the plain
// ones, where a renamed key would otherwise be dropped without a word.
import { readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import {
  AppState,
  AutomaticInstallOutcome,
  ChangePlan,
  CloudAccessToken,
  CloudLink,
  CloudSession,
  CloudSyncAccount,
  CloudUpdateSummary,
  FailedPlanDetails,
  InventoryChangedDto,
  LocalCloudChangeDetails,
  MetadataConflictDetails,
  Organization,
  OtherReviewDetails,
  ReviewChangedDto,
  ReviewDetails,
  ReviewItem,
  SkillDocument,
  SyncFetchResponse,
  UpdateReviewDetails,
  z,
} from "../../src/records";
import type { ResultCheck } from "../../src/api";
import { readMetadataConflict } from "../../src/screens/review/readings";

type Dropped = (path: string, written: unknown) => boolean;

// Operation keys are told apart by the operation's type: a key that one type
// declares must not hide the same key dropped from another type.
const operationKey = (type: string, key: string): Dropped => (path, written) => {
  const match = /^operations\[(\d+)\]\.([^.[]+)/.exec(path);
  if (!match || match[2] !== key) return false;
  const operations = (written as { operations: { type?: unknown }[] }).operations;
  return operations[Number(match[1])]?.type === type;
};

// Review details keep only the keys their alternative declares.
const reviewDetails: Dropped = (path) => path.startsWith("details.");
const listedReviewDetails: Dropped = (path) => /^items\[\d+\]\.details\./.test(path);

const droppedByDesign: Record<string, Dropped[]> = {
  // The cloud part of an import and the project of a placement stay in the core.
  ChangePlan: [operationKey("commit_import", "cloud"), operationKey("place_skill", "projectId")],
  ReviewItem: [reviewDetails],
  CopyLocalChangeReview: [reviewDetails],
  LibraryLocalChangeReview: [reviewDetails],
  UnreadableLibraryLocalChangeReview: [reviewDetails],
  UpdateFailedReview: [reviewDetails],
  UpdateReviewReview: [reviewDetails],
  MetadataConflictReview: [reviewDetails],
  ReviewChangedPinnedUpdate: [listedReviewDetails],
};

// The details alternative that each written review must be read as: the
// alternatives are tried in order, so a shape that one of them refuses
// would otherwise fall through to a looser one without a word.
const detailsAlternatives: [string, z.ZodType][] = [
  ["CopyLocalChangeReview", LocalCloudChangeDetails],
  ["LibraryLocalChangeReview", OtherReviewDetails],
  ["UnreadableLibraryLocalChangeReview", OtherReviewDetails],
  ["UpdateFailedReview", FailedPlanDetails],
  ["UpdateReviewReview", UpdateReviewDetails],
  ["MetadataConflictReview", MetadataConflictDetails],
];

const samples: [string, ResultCheck<unknown>][] = [
  ["AppState", AppState],
  ["SkillDocument", SkillDocument],
  ["CloudLink", CloudLink],
  ["ChangePlan", ChangePlan],
  ["ReviewItem", ReviewItem],
  ...detailsAlternatives.map(([name]): [string, ResultCheck<unknown>] => [name, ReviewItem]),
  ["Organizations", z.array(Organization)],
  ["CloudLibrary", AppState],
  ["CloudSession", CloudSession],
  ["CloudAccessToken", CloudAccessToken],
  ["SyncFetchResponse", SyncFetchResponse],
  ["CloudSyncAccount", CloudSyncAccount],
  ["CloudUpdateSummary", CloudUpdateSummary],
  ["HeldCloudUpdatePlan", ChangePlan],
  ["InventoryCloudUpdateAvailable", InventoryChangedDto],
  ["ReviewChangedPinnedUpdate", ReviewChangedDto],
];

// Each outcome of an automatic install as the core writes it: a bare string.
const automaticInstallOutcomes: [string, string][] = [
  ["AutomaticInstallApplied", "applied"],
  ["AutomaticInstallSkipped", "skipped"],
  ["AutomaticInstallHeld", "held"],
  ["AutomaticInstallNeedsReview", "needs_review"],
];

function readSample(name: string): unknown {
  return JSON.parse(readFileSync(new URL(`./samples/${name}.json`, import.meta.url), "utf8"));
}

function keyPaths(value: unknown, prefix = ""): string[] {
  if (Array.isArray(value)) return value.flatMap((item, index) => keyPaths(item, `${prefix}[${index}]`));
  if (typeof value !== "object" || value === null) return [];
  return Object.entries(value).flatMap(([key, inner]) => {
    const path = prefix ? `${prefix}.${key}` : key;
    return [path, ...keyPaths(inner, path)];
  });
}

describe("native records against the page's schemas", () => {
  test.each(samples)("%s", (name, schema) => {
    const written = readSample(name);
    const checked = schema.safeParse(written);
    expect(checked.success).toBe(true);
    if (!checked.success) return;

    const kept = new Set(keyPaths(checked.data));
    const allowed = droppedByDesign[name] ?? [];
    const dropped = [...new Set(keyPaths(written))].filter(
      (path) => !kept.has(path) && !allowed.some((isDropped) => isDropped(path, written)),
    );
    expect(dropped).toEqual([]);
  });
});

describe("native automatic install outcomes", () => {
  test.each(automaticInstallOutcomes)("%s reads as %s", (name, text) => {
    const written = readSample(name);
    expect(written).toBe(text);
    expect(AutomaticInstallOutcome.parse(written)).toBe(text);
  });

  test("a text in another case is no outcome", () => {
    for (const text of ["Applied", "SKIPPED", "needs-review", ""])
      expect(AutomaticInstallOutcome.safeParse(text).success).toBe(false);
  });
});

describe("native review details read as their own alternative", () => {
  test.each(detailsAlternatives)("%s", (name, alternative) => {
    const { details } = readSample(name) as { details: unknown };
    const own = alternative.safeParse(details);
    expect(own.success).toBe(true);
    expect(ReviewDetails.parse(details)).toEqual(own.data);
  });
});

describe("a pinned update review in a review event", () => {
  test("reads as an update review of reason pinned", () => {
    const { items } = readSample("ReviewChangedPinnedUpdate") as {
      items: { details: { chosenRevision?: unknown } }[];
    };
    expect(items[0]?.details.chosenRevision).toBe(false);
    const details = UpdateReviewDetails.parse(items[0]?.details);
    expect(details).toMatchObject({ reason: "pinned", pinnedRevisionId: "rev-1", declaredName: null });
    expect(ReviewDetails.parse(items[0]?.details)).toEqual(details);
  });
});

describe("a metadata conflict at every limit", () => {
  test("reads with its version and flags", () => {
    const { details } = readSample("MetadataConflictReview") as { details: unknown };
    const reading = readMetadataConflict(ReviewDetails.parse(details));
    expect(reading?.cloudMetadataVersion).toBe(3);
    expect(reading?.diff).toMatchObject({
      titleChanged: true,
      descriptionChanged: true,
      notesChanged: true,
      artworkChanged: true,
      publisherChanged: true,
      packChanged: true,
      categoryChanged: true,
      tagsAdded: [],
    });
    expect(reading?.diff.tagsRemoved).toHaveLength(50);
  });
});
