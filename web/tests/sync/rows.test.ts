// The row formats as checks of local inserts and updates: JSON lists and
// snapshots given as text are read, dates are written as ISO text, and the
// strict proposal refuses what it does not name.
import { describe, expect, it } from "vitest";
import {
  CloudRevisionRow,
  CloudSkillRow,
  CollectionItemRow,
  ConflictRecord,
  MetadataProposal,
  MetadataVersionRow,
  PackRow,
} from "../../src/sync/rows";
import type { z } from "../../src/records/zod";
import { ids, itemRow, packRow, revisionRow, skillRow } from "../support/catalogRows";

const snapshot = {
  title: "T",
  description: null,
  publisherName: null,
  packName: null,
  category: null,
  tags: [],
  notes: null,
  artwork: null,
  sources: [],
  commands: [],
};
const versionRow = {
  id: ids.version(1),
  organization_id: "org_1",
  skill_id: ids.skill(1),
  version: 2,
  author_kind: "user",
  author_id: "u1",
  created_at: "2026-03-01T12:00:00Z",
  restored_from_version: null,
  snapshot,
  changed: ["title"],
};

const cases: [string, z.ZodType, unknown, boolean][] = [
  ["a skill", CloudSkillRow, skillRow(1), true],
  ["a skill with an upper-case id", CloudSkillRow, skillRow(1, { id: ids.skill(1).toUpperCase() }), true],
  ["a skill with an empty title", CloudSkillRow, skillRow(1, { title: "" }), false],
  ["a skill whose slug starts with a dash", CloudSkillRow, skillRow(1, { slug: "-bad" }), false],
  ["a skill with an 81-character slug", CloudSkillRow, skillRow(1, { slug: "a".repeat(81) }), false],
  ["a skill with metadata version 0", CloudSkillRow, skillRow(1, { metadata_version: 0 }), false],
  ["a skill whose tags are JSON text of an object", CloudSkillRow, skillRow(1, { tags: '{"a":1}' }), false],
  ["a skill whose sources are broken JSON text", CloudSkillRow, skillRow(1, { sources: "[{" }), false],
  ["a skill with an empty team id", CloudSkillRow, skillRow(1, { team_id: "" }), false],
  ["a skill with an empty created_at", CloudSkillRow, skillRow(1, { created_at: "" }), false],
  ["a revision", CloudRevisionRow, revisionRow(1, 1), true],
  ["a revision with an upper-case hash", CloudRevisionRow, revisionRow(1, 1, { content_hash: "A".repeat(64) }), false],
  ["a revision with negative bytes", CloudRevisionRow, revisionRow(1, 1, { total_bytes: -1 }), false],
  ["a metadata version", MetadataVersionRow, versionRow, true],
  ["a metadata version by an unknown author kind", MetadataVersionRow, { ...versionRow, author_kind: "robot" }, false],
  ["a metadata version with an empty snapshot title", MetadataVersionRow, { ...versionRow, snapshot: { ...snapshot, title: "" } }, false],
  ["a pack with a fractional sort order", PackRow, packRow(1, 1, { sort_order: 1.5 }), false],
  ["an item at a negative position", CollectionItemRow, itemRow(1, 1, -1), false],
  ["a proposal of a title", MetadataProposal, { title: "New" }, true],
  ["an empty proposal", MetadataProposal, {}, true],
  ["a proposal with an unknown key", MetadataProposal, { title: "New", slug: "x" }, false],
  ["a proposal of a 301-character title", MetadataProposal, { title: "t".repeat(301) }, false],
  ["a proposal of 51 tags", MetadataProposal, { tags: Array.from({ length: 51 }, (_, i) => `t${i}`) }, false],
  ["a proposal of an 81-character tag", MetadataProposal, { tags: ["t".repeat(81)] }, false],
  ["a proposal clearing the publisher", MetadataProposal, { publisherName: null }, true],
  ["a proposal of a 41-character artwork", MetadataProposal, { artwork: "a".repeat(41) }, false],
];

describe("row formats", () => {
  it.each(cases)("%s: accepted %s", (_, schema, value, accepted) => {
    expect(schema.safeParse(value).success, JSON.stringify(schema.safeParse(value).error?.issues)).toBe(accepted);
  });

  it("read JSON text into lists and snapshots, write dates as ISO text and keep columns they do not name", () => {
    const at = new Date("2026-04-02T03:04:05.000Z");
    const skill = CloudSkillRow.parse(
      skillRow(1, { tags: '["a","b"]', sources: '[{"agent":"x","scope":"user","path":"p"}]', updated_at: at, extra: 5 }),
    );
    expect([skill.tags, skill.sources, skill.updated_at, skill.extra]).toEqual([
      ["a", "b"],
      [{ agent: "x", scope: "user", path: "p" }],
      "2026-04-02T03:04:05.000Z",
      5,
    ]);
    const version = MetadataVersionRow.parse({ ...versionRow, snapshot: JSON.stringify(snapshot), changed: '["title"]' });
    expect([version.snapshot, version.changed]).toEqual([snapshot, ["title"]]);
  });

  it("a conflict record is an update unless it says otherwise", () => {
    const record = { skillId: ids.skill(1), proposal: {}, cloud: null, cloudVersion: null, createdAt: "now" };
    expect(ConflictRecord.parse(record).action).toBe("update");
    expect(ConflictRecord.parse({ ...record, action: "restore", restoreVersion: 2 })).toMatchObject({ action: "restore", restoreVersion: 2 });
    expect(ConflictRecord.safeParse({ ...record, proposal: { bogus: 1 } }).success).toBe(false);
  });
});
