// The details panel's model: which revision the viewer shows, revision labels,
// the notices, the cloud-name rule and the time texts.
import { describe, expect, it } from "vitest";
import { SkillDetail, SkillSummary } from "../../../src/records";
import {
  cloudNameOf,
  currentRevisionHash,
  dateText,
  isValidCloudName,
  noticeOf,
  relativeTime,
  revisionLabel,
  revisionNote,
  trailOf,
} from "../../../src/screens/details/model";
import * as sample from "../../support/records";

const { hashB } = sample;
const hashC = "c".repeat(64);
const hashD = "d".repeat(64);
const skill = (overrides: Record<string, unknown> = {}) => SkillSummary.parse(sample.skillSummary(overrides));
const linked = (link: Record<string, unknown>, overrides: Record<string, unknown> = {}) =>
  skill({ id: "cloud-1", cloud: sample.cloudLink({ localSkillId: "skill-1", ...link }), ...overrides });
const detailOf = (summary: SkillSummary) => SkillDetail.parse({ skill: summary, metadata: null, placements: [], revisions: [] });

describe("current revision hash", () => {
  const local = skill({ id: "skill-1", currentRevisionHash: hashB, cloud: sample.cloudLink({ organizationId: "org-1" }) });
  const elsewhere = skill({ id: "skill-1", currentRevisionHash: hashD, cloud: sample.cloudLink({ organizationId: "org-2" }) });
  const cloud = linked({ organizationId: "org-1" }, { currentRevisionHash: hashC });

  it.each([
    ["the detail's when it is this skill's", cloud, detailOf(local), [elsewhere], hashB],
    ["not the detail of another organization", cloud, detailOf(elsewhere), [local], hashB],
    ["the local skill's of the same organization", cloud, null, [elsewhere, local], hashB],
    ["none for a cloud skill not on this computer", cloud, null, [elsewhere], null],
    ["none for a cloud skill without local id", linked({ localSkillId: null }), null, [local], null],
    ["a local skill's own without a cloud link", skill({ currentRevisionHash: hashC }), null, [], hashC],
    ["a local skill's detail first", skill({ currentRevisionHash: hashC }), detailOf(skill({ currentRevisionHash: hashD })), [], hashD],
  ])("%s", (_case, shown, detail, locals, expected) => {
    expect(currentRevisionHash(shown, detail, locals)).toBe(expected);
  });
});

describe("revision label and note", () => {
  it.each([
    ["source", true, "unmanaged source aaaaaaaaaaaa", "Unmanaged source"],
    ["revision", true, "aaaaaaaaaaaa (current)", "Current revision"],
    ["revision", false, "aaaaaaaaaaaa", "Earlier revision aaaaaaaaaaaa"],
  ] as const)("%s, current %s", (source, isCurrent, label, note) => {
    const document = { source, isCurrent, contentHash: sample.hashA };
    expect(revisionLabel(document)).toBe(label);
    expect(revisionNote(document)).toBe(note);
  });
});

describe("trail", () => {
  const catalog = sample.appState({
    publishers: [sample.publisher({ id: "pub-1", displayName: "Acme" })],
    packs: [sample.pack({ id: "pack-1", displayName: "Tools" })],
  }) as never;
  it.each([
    [{ publisherId: "pub-1", primaryPackId: "pack-1" }, "Acme › Tools"],
    [{ publisherId: "pub-1", primaryPackId: "gone" }, "Acme"],
    [{ publisherId: null, primaryPackId: "pack-1" }, "Tools"],
    [{ publisherId: null, primaryPackId: null }, ""],
  ])("%o → %s", (ids, trail) => expect(trailOf(skill(ids), catalog)).toBe(trail));
});

describe("notices", () => {
  it.each([
    [
      "an update",
      { syncStatus: "update_available", cloudRevisionVersion: 3 },
      "update_available",
      "Update available · v3 is in your cloud library. Updating refreshes every copy on this computer; copies you edited wait in Review.",
      null,
    ],
    [
      "a pinned update without version",
      { syncStatus: "update_available", cloudRevisionVersion: null, pinnedRevisionId: "rev-0" },
      "update_available",
      "Pinned in your cloud library. Automatic updates keep the revision you chose. Review the update to see what changes before you take it.",
      "unpin",
    ],
    [
      "local changes",
      { syncStatus: "local_changes" },
      "local_changes",
      "This skill was changed on this computer. Decide in Review whether to keep your changes or take the cloud version.",
      "review",
    ],
  ] as const)("%s", (_case, link, state, text, action) => {
    expect(noticeOf(linked(link), state)).toMatchObject({ text, action });
  });

  it("shows none while updating or downloaded", () => {
    expect(noticeOf(linked({ syncStatus: "update_available" }), "updating")).toBeNull();
    expect(noticeOf(linked({ syncStatus: "downloaded" }), "downloaded")).toBeNull();
  });
});

describe("cloud name", () => {
  it.each([
    ["My-Skill", "my-skill", true],
    ["  writer2 ", "writer2", true],
    ["a b", "a b", false],
    ["-ab", "-ab", false],
    ["a".repeat(80), "a".repeat(80), true],
    ["a".repeat(81), "a".repeat(81), false],
    ["", "", false],
    ["naïve", "naïve", false],
  ])("%j keeps %j, valid %s", (typed, kept, valid) => {
    expect(cloudNameOf(typed)).toBe(kept);
    expect(isValidCloudName(kept)).toBe(valid);
  });
});

describe("time texts", () => {
  const now = Date.parse("2025-06-15T12:00:00Z");
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();
  const hour = 3600;
  it.each([
    [44, "just now"],
    [45, "1 minute ago"],
    [90, "2 minutes ago"],
    [3600, "1 hour ago"],
    [36 * hour, "2 days ago"],
    [20 * hour, "20 hours ago"],
    [24 * hour, "yesterday"],
    [-600, "just now"],
  ])("%i seconds ago reads %s", (seconds, text) => expect(relativeTime(ago(seconds), now)).toBe(text));

  it("reads the locale date from 14 days on, and leaves non-dates alone", () => {
    const old = ago(14 * 24 * hour);
    const expected = new Date(old).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
    expect(relativeTime(old, now)).toBe(expected);
    expect(dateText(old)).toBe(expected);
    expect(relativeTime("not a date", now)).toBe("not a date");
    expect(dateText("not a date")).toBe("not a date");
  });
});
