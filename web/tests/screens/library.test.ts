// Status labels (one fixture per rule), count and placement texts, and the
// search that matches each field once.
import { describe, expect, it } from "vitest";
import { AppState, SkillSummary } from "../../src/records";
import { searchSkills, statusLabel, syncStateOf } from "../../src/screens/library/model";
import { countText, placementText, shownCountText } from "../../src/screens/library/texts";
import * as sample from "../support/records";

const ready = { metadataStatus: "ready" };
const skill = (overrides: Record<string, unknown> = {}) => SkillSummary.parse(sample.skillSummary({ ...ready, ...overrides }));
const linked = (syncStatus: string, link: Record<string, unknown> = {}, overrides: Record<string, unknown> = {}) =>
  skill({ cloud: sample.cloudLink({ syncStatus, ...link }), ...overrides });

describe("status label", () => {
  it.each([
    ["metadata required", skill({ metadataStatus: "required" }), [], "Needs details", "rose", "danger"],
    ["metadata required while uploading", skill({ metadataStatus: "required", uploadStatus: "pending" }), [], "Needs details", "rose", "danger"],
    ["upload pending", skill({ uploadStatus: "pending" }), [], "Uploading…", "blue", "info"],
    ["upload failed", skill({ uploadStatus: "failed" }), [], "Not uploaded", "rose", "danger"],
    ["upload conflict", skill({ uploadStatus: "conflict" }), [], "Name taken in cloud", "yellow", "warning"],
    ["cloud only", linked("cloud_only"), [], "In the cloud", "soft", "neutral"],
    ["downloading", linked("downloading"), [], "Downloading…", "blue", "info"],
    ["downloaded, pinned", linked("downloaded", { pinnedRevisionId: "rev-1" }), [], "Pinned", "lime", "success"],
    ["downloaded", linked("downloaded"), [], "Downloaded", "lime", "success"],
    ["update, pinned", linked("update_available", { pinnedRevisionId: "rev-1" }), [], "Pinned", "yellow", "warning"],
    ["update available", linked("update_available"), [], "Update available", "yellow", "warning"],
    ["updating", linked("updating"), [], "Updating…", "blue", "info"],
    ["local changes", linked("local_changes"), [], "Changed here", "rose", "danger"],
    ["unmanaged", skill({ status: "unmanaged" }), [], "Found", "cyan", "info"],
    ["drifted", skill({ status: "drifted" }), [], "Drifted", "yellow", "warning"],
    ["broken", skill({ status: "broken" }), [], "Broken", "rose", "danger"],
    ["managed local", skill(), [], "On this computer", "cyan", "info"],
    ["updatable id in the downloading set", linked("update_available"), ["cloud-skill-1"], "Updating…", "blue", "info"],
    ["cloud-only id in the downloading set", linked("cloud_only"), ["cloud-skill-1"], "Downloading…", "blue", "info"],
    ["another id in the downloading set", linked("cloud_only"), ["cloud-skill-2"], "In the cloud", "soft", "neutral"],
  ])("%s", (_case, summary, downloading, label, colour, tone) => {
    expect(statusLabel(summary, downloading)).toEqual({ label, colour, tone });
  });

  it("reads a skill without a cloud link as local", () => {
    expect(syncStateOf(skill(), ["cloud-skill-1"])).toBe("local");
  });
});

describe("texts", () => {
  it.each([
    [0, "0 skills"],
    [1, "1 skill"],
    [5, "5 skills"],
  ])("count %i", (n, text) => expect(countText(n, "skill")).toBe(text));

  it("shows the filtered count against the base", () => {
    expect(shownCountText(2, 5, "skill")).toBe("2 of 5 skills");
    expect(shownCountText(5, 5, "skill")).toBe("5 skills");
  });

  it.each([
    [0, "Not placed"],
    [1, "Placed in 1 folder"],
    [3, "Placed in 3 folders"],
  ])("placements %i", (n, text) => expect(placementText(n)).toBe(text));
});

describe("search", () => {
  const catalog = AppState.parse(
    sample.appState({ packs: [sample.pack({ id: "pack-1", displayName: "Quillpack" })] }),
  );
  const other = skill({ id: "other", title: "Other" });
  it.each([
    ["title", { title: "Zebra writer" }, "zebra"],
    ["description", { description: "Drafts letters" }, "letters"],
    ["publisherName", { publisherName: "Acme Corp" }, "acme"],
    ["slug", { cloud: sample.cloudLink({ slug: "mailer-x" }) }, "mailer-x"],
    ["primary pack", { primaryPackId: "pack-1" }, "quill"],
    ["category", { categories: ["Docs", "Ops"] }, "ops"],
    ["tag", { tags: ["fast", "Markdown"] }, "markdown"],
  ])("matches by %s", (_field, fields, query) => {
    const match = skill({ id: "match", title: "Match", ...fields });
    expect(searchSkills([other, match], query, catalog).map((s) => s.id)).toEqual(["match"]);
  });

  it("trims and lower-cases the query; an empty one keeps all, sorted by title", () => {
    const writer = skill({ id: "w", title: "Writer" });
    const alpha = skill({ id: "a", title: "alpha" });
    expect(searchSkills([writer, other], " WRI ", catalog).map((s) => s.id)).toEqual(["w"]);
    expect(searchSkills([writer, other, alpha], "  ", catalog).map((s) => s.id)).toEqual(["a", "other", "w"]);
  });
});
