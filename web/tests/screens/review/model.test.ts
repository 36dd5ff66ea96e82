// The review screen's readings and wording: what each kind's details give,
// the shown list, summaries, previews, metadata differences and the update
// and failure facts.
import { describe, expect, it } from "vitest";
import { AppState, ReviewItem } from "../../../src/records";
import {
  binaryText,
  cardTitle,
  failureFacts,
  kindBadges,
  metadataRows,
  previewHeadings,
  previewOf,
  readFileDiff,
  readMetadataConflict,
  readUpdateFailed,
  readUpdateReview,
  shownItems,
  summaryOf,
  technicalDetails,
  updateActions,
  updateFacts,
  waitsForLocalChange,
} from "../../../src/screens/review";
import * as sample from "../../support/records";

const local = AppState.parse(sample.appState());
const item = (overrides: Record<string, unknown>) => ReviewItem.parse(sample.reviewItem(overrides));

const candidate = { revisionId: "12345678abcdef", contentHash: sample.hashA, version: 4 };
export const updateDetails = (overrides: Record<string, unknown> = {}) => ({
  skillId: "skill-1",
  organizationId: "org-1",
  cloudSkillId: "cloud-1",
  slug: "writer",
  reason: "pinned",
  summary: "Writer has an update",
  candidate,
  installedVersion: 3,
  reviewToken: "t".repeat(32),
  installedHash: sample.hashA,
  localHash: sample.hashA,
  destinations: [],
  ...overrides,
});
const update = (details: Record<string, unknown>, overrides: Record<string, unknown> = {}) =>
  item({ kind: "update_review", placementId: null, details: updateDetails(details), ...overrides });

describe("readings", () => {
  it("an update_review without candidate revision, hash or token has no reading", () => {
    expect(readUpdateReview(update({}).details)).not.toBeNull();
    const { reviewToken: _token, ...noToken } = updateDetails();
    expect(readUpdateReview(item({ kind: "update_review", details: noToken }).details)).toBeNull();
    expect(readUpdateReview(item({ kind: "update_review", details: { summary: "x", candidate: { revisionId: "r" } } }).details)).toBeNull();
  });

  it("fills defaults and skips destinations without placement or path", () => {
    const { reason: _reason, ...details } = updateDetails({
      candidate: { ...candidate, version: 0 },
      installedVersion: null,
      destinations: [
        { placementId: "pl-1", agentId: "claude", path: "/a", hash: null, localEdits: true },
        { agentId: "codex", path: "/b", localEdits: false },
        { placementId: "pl-3", agentId: "codex" },
      ],
    });
    const reading = readUpdateReview(details as never)!;
    expect(reading).toMatchObject({ reason: "pinned", installedVersion: null, candidate: { version: null } });
    expect(reading.destinations).toEqual([{ placementId: "pl-1", path: "/a", agentId: "claude", localEdits: true }]);
  });

  it("a field of the wrong type counts as absent", () => {
    const details = { summary: 5, reason: ["naming"], copies: ["/a", 3], copyStates: [{ path: "/b", state: "gone" }, { path: "/c", state: "restored" }] };
    const reading = readUpdateFailed(details as never);
    expect(reading).toEqual({
      summary: "An update did not finish.",
      reason: "failed",
      message: "",
      copies: ["/a"],
      workingState: null,
      copyStates: [{ path: "/c", state: "restored" }],
    });
    expect(readMetadataConflict({ ...sample.metadataConflictDetails(), cloudMetadataVersion: "3" } as never)).toBeNull();
  });

  it("reads no file diff of a metadata conflict", () => {
    const diff = { addedCount: 1, removedCount: 0, modifiedCount: 0, entries: [] };
    expect(readFileDiff("metadata_conflict", { diff } as never)).toBeNull();
    expect(readFileDiff("drift", { diff } as never)).toMatchObject({ addedCount: 1 });
  });
});

describe("the list", () => {
  it("hides an external_change behind a local_changes item of the same placement", () => {
    const items = [
      item({ id: "e1", kind: "external_change", placementId: "pl-1", details: {} }),
      item({ id: "l1", kind: "local_changes", placementId: "pl-1", details: {} }),
      item({ id: "e2", kind: "external_change", placementId: "pl-2", details: {} }),
    ];
    expect(shownItems(items).map((entry) => entry.id)).toEqual(["l1", "e2"]);
  });

  it("labels and tones every kind", () => {
    expect(Object.keys(kindBadges)).toHaveLength(12);
    expect(kindBadges.rollback_conflict).toEqual({ label: "Restore conflict", tone: "danger" });
    expect(kindBadges.metadata_required).toEqual({ label: "Needs identity", tone: "neutral" });
  });

  it("titles an item by its local skill, else Library", () => {
    expect(cardTitle(item({}), local)).toBe("Writer");
    expect(cardTitle(item({ skillId: "elsewhere" }), local)).toBe("Library");
    expect(cardTitle(item({ skillId: null }), local)).toBe("Library");
  });

  it("notes a naming update that waits for a local change of the same skill", () => {
    const naming = update({ reason: "naming" });
    const edit = item({ id: "l1", kind: "local_changes", details: {} });
    expect(waitsForLocalChange(naming, [naming, edit])).toBe(true);
    expect(waitsForLocalChange(update({}), [edit])).toBe(false);
    expect(waitsForLocalChange(naming, [naming])).toBe(false);
  });
});

describe("summaries", () => {
  it.each([
    ["local_changes", { path: "/home/u/x" }, "You changed Writer in /home/u/x"],
    ["local_changes", {}, "You changed Writer"],
    ["metadata_conflict", { ...sample.metadataConflictDetails(), cloudMetadataVersion: 3 }, "Metadata for Writer changed here and in the cloud (v3)"],
    ["metadata_conflict", {}, "Metadata for Writer changed here and in the cloud"],
    ["update_review", { summary: "Writer v4" }, "Writer v4"],
    ["update_review", {}, "An update for Writer waits for your decision"],
    ["update_failed", {}, "An update did not finish."],
    ["rollback_conflict", { summary: "x" }, "x"],
    ["rollback_conflict", { message: "y" }, "y"],
    ["rollback_conflict", {}, "A concurrent change blocked automatic rollback. The live path was left untouched."],
    ["drift", { reason: "r" }, "r"],
    ["missing", {}, "Review the detected local change before saving it as a new revision."],
  ])("%s %#", (kind, details, expected) => {
    expect(summaryOf(item({ kind, details }), local)).toBe(expected);
  });

  it("names an unknown skill 'this skill'", () => {
    expect(summaryOf(item({ kind: "local_changes", skillId: null, details: {} }), local)).toBe("You changed this skill");
  });
});

describe("update actions and facts", () => {
  it("naming keeps the installed revision, pinned stops pinning; both offer the update", () => {
    const label = (entry: ReturnType<typeof updateActions>[number]) => ("label" in entry ? entry.label : entry.kind);
    expect(updateActions(update({ reason: "naming" }), readUpdateReview(update({ reason: "naming" }).details)!).map(label)).toEqual([
      "keep_installed",
      "Update to v4",
    ]);
    const pinned = update({ candidate: { ...candidate, version: null } });
    expect(updateActions(pinned, readUpdateReview(pinned.details)!).map(label)).toEqual(["stop_pinning", "Update to revision 12345678"]);
    const noSkill = update({}, { skillId: null });
    expect(updateActions(noSkill, readUpdateReview(noSkill.details)!).map(label)).toEqual(["Update to v4"]);
  });

  it("words what is installed, the candidate and the copies, replaced first", () => {
    const facts = updateFacts(
      readUpdateReview(
        update({
          destinations: [
            { placementId: "a", agentId: "claude", path: "/edited", hash: null, localEdits: true },
            { placementId: "b", agentId: "codex", path: "/plain", hash: null, localEdits: false },
          ],
        }).details,
      )!,
    );
    expect(facts).toEqual({
      onThisMac: "v3 (pinned)",
      declaredName: null,
      updateTo: `v4 ${"a".repeat(12)}`,
      candidateHash: sample.hashA,
      copies: [
        { text: "Replaced · /plain", danger: false },
        { text: "Edited here, left alone · /edited", danger: true },
      ],
    });
    const reading = (details: Record<string, unknown>) => updateFacts(readUpdateReview(update(details).details)!);
    expect(reading({ installedVersion: null }).onThisMac).toBe("The revision you chose (pinned)");
    expect(reading({ reason: "naming" }).onThisMac).toBe("v3");
    expect(reading({ reason: "naming", installedVersion: null }).onThisMac).toBe("The installed revision");
    expect(reading({ declaredName: { installed: "old", candidate: null } }).declaredName).toBe("old → no readable name");
  });

  it("words the state of every copy after a failed update", () => {
    const facts = failureFacts(
      readUpdateFailed({
        workingState: "recovery_pending",
        copyStates: [
          { path: "/a", state: "restored" },
          { path: "/b", state: "kept_concurrent_change" },
        ],
        message: "Disk full",
      } as never),
    );
    expect(facts).toEqual({
      libraryCopy: "Library copy · Put back when Quenmarrow next starts",
      copiesHeading: "Copies on this computer",
      copies: ["Put back · /a", "Changed meanwhile, kept; earlier state set aside · /b"],
      message: "Disk full",
    });
    expect(failureFacts(readUpdateFailed({ copies: ["/x"] } as never))).toEqual({
      libraryCopy: null,
      copiesHeading: "Copies left as they were",
      copies: ["/x"],
      message: null,
    });
  });
});

describe("file diff", () => {
  it("keeps 600 characters whole and cuts 601 to 600 and a new line with an ellipsis", () => {
    expect(previewOf("x".repeat(600))).toBe("x".repeat(600));
    expect(previewOf("x".repeat(601))).toBe(`${"x".repeat(600)}\n…`);
    expect(previewOf(null)).toBe("No text preview is available.");
    expect(previewHeadings("update_review")).toEqual(["On this computer", "Update"]);
    expect(previewHeadings("local_changes")).toEqual(["Before", "After"]);
  });

  it("words binary entries and collects the technical details", () => {
    const entry = { path: "logo.png", kind: "modified", binary: true, beforeSize: 10, afterSize: null, beforeHash: null, afterHash: null, beforeText: null, afterText: null, unifiedDiff: null };
    const text = { ...entry, path: "SKILL.md", binary: false, unifiedDiff: "@@ -1 +1 @@" };
    const drift = item({ details: { diff: { addedCount: 0, removedCount: 0, modifiedCount: 2, entries: [text, entry] } } });
    const diff = readFileDiff(drift.kind, drift.details)!;
    expect(binaryText(diff.entries[1]!)).toBe("Binary file — 10 B → 0 B");
    expect(technicalDetails(drift, diff)).toEqual(["@@ -1 +1 @@", "logo.png: binary metadata only (10 B → 0 B)"]);
    const plain = item({ details: { summary: "s" } });
    expect(technicalDetails(plain, null)).toEqual([JSON.stringify({ summary: "s" }, null, 2)]);
    expect(technicalDetails(plain, null)[0]).toContain('\n  "summary"');
  });
});

describe("metadata differences", () => {
  const conflict = (local: Record<string, unknown>, diff: Record<string, unknown>) => {
    const details = sample.metadataConflictDetails(local);
    return readMetadataConflict({ ...details, diff: { ...details.diff, titleChanged: false, ...diff } } as never)!;
  };

  it("is empty when nothing changed", () => {
    expect(metadataRows(conflict({}, {}))).toEqual([]);
  });

  it("lists what changed in the fixed order, with dashes for empty values", () => {
    const rows = metadataRows(
      conflict({ description: null }, { categoryChanged: true, descriptionChanged: true, tagsAdded: ["docs"], titleChanged: true, artworkChanged: true }),
    );
    expect(rows.map((row) => row.label)).toEqual(["Title", "Description", "Tags", "Artwork", "Category"]);
    expect(rows[1]).toEqual({ kind: "text", label: "Description", mine: "—", cloud: "—" });
  });

  it("clamps notes over 180 characters or three lines", () => {
    const clampOf = (notes: string) => {
      const row = metadataRows(conflict({ notes }, { notesChanged: true }))[0];
      return row?.kind === "notes" && row.clamp;
    };
    expect(clampOf("n".repeat(180))).toBe(false);
    expect(clampOf("n".repeat(181))).toBe(true);
    expect(clampOf("a\nb\nc")).toBe(false);
    expect(clampOf("a\nb\nc\nd")).toBe(true);
  });
});
