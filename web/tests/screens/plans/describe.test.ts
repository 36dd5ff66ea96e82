// The change-plan wording: titles by kind and the lines of every operation
// kind, with bold parts written between ** marks.
import { describe, expect, it } from "vitest";
import { ChangePlan, SkillSummary } from "../../../src/records";
import { describeOperation, planTitle, type OperationLine } from "../../../src/screens/plans/describe";
import * as sample from "../../support/records";

const hash = sample.hashA;
const h12 = hash.slice(0, 12);
const writer = SkillSummary.parse(sample.skillSummary({ id: "skill-1", title: "Writer" }));

function text(line: OperationLine): string | string[] {
  if (line.kind === "copies") return line.copies.length === 0 ? ["No copies on this computer."] : line.copies.map((copy) => `${copy.text} · ${copy.path}`);
  return line.segments.map((segment) => (typeof segment === "string" ? segment : `**${segment.bold}**`)).join("");
}

function lines(operations: Record<string, unknown>[], kind = "import", skills = [writer]) {
  const plan = ChangePlan.parse(sample.changePlan({ kind, operations }));
  return describeOperation(plan.operations[0]!, plan, skills).map(text);
}

const place = sample.placeSkill();
const refresh = sample.refreshPlacement;
const restore = sample.restoreRevision;
const reviewed = sample.reviewedUpdate;
const destination = (placementId: string, path: string, localEdits = true) => ({
  placementId,
  agentId: "claude",
  path,
  hash,
  localEdits,
});
const noticeTail = "If the skill or its copies change before you apply, nothing is changed.";

describe("plan title", () => {
  it.each([
    ["rollback", "Restore earlier version"],
    ["local_import", "local import"],
    ["cloud_update", "cloud update"],
    ["import", "import"],
  ])("%s → %s", (kind, title) => expect(planTitle(kind)).toBe(title));
});

describe("operation lines", () => {
  it.each([
    ["commit_import of a known skill", [sample.commitImport()], ["Import **Writer**", "Source: /home/user/writer · 1 files · 12 bytes"]],
    [
      "commit_import of a skill not found",
      [sample.commitImport({ skillId: "skill-9" })],
      ["Import **catalogued skill**", "Source: /home/user/writer · 1 files · 12 bytes"],
    ],
    ["place_skill", [place], ["Place skill for **claude**", "Destination: /home/user/.claude/skills/writer · Mode: managed_copy"]],
    ["refresh_placement", [refresh()], ["Update the copy for **codex**", "Destination: /home/user/.codex/skills/writer"]],
    [
      "commit_external_change",
      [sample.externalChange()],
      ["Save external change as a revision", `3 files · 120 bytes · hash ${hash}`],
    ],
    ["restore_revision without cloud", [restore()], ["Restore revision", `Skill: skill-1 · hash ${hash}`]],
    [
      "restore_revision with a declared name change",
      [restore({ declaredName: { installed: null, candidate: "scribe" } })],
      [
        "Restore revision",
        `Skill: skill-1 · hash ${hash}`,
        "Declared name changes: **no readable name → scribe**. Your agents will see the skill under the new name.",
      ],
    ],
  ])("%s", (_case, operations, expected) => expect(lines(operations)).toEqual(expected));

  it("a cloud restore names the versions and every copy's action", () => {
    const copy = (placementId: string, action: string) => ({ placementId, agentId: "claude", projectId: null, path: `/p/${placementId}`, action });
    const cloud = {
      cloudRevisionId: "rev-2",
      cloudRevisionVersion: 2,
      replacedVersion: 3,
      copies: [copy("a", "replace"), copy("b", "recreate"), copy("c", "keep_local_edits")],
    };
    expect(lines([restore({ cloud })], "rollback")).toEqual([
      "Restore **Writer** to v2 (replacing v3)",
      `hash ${h12} · The restored revision is pinned, so automatic updates keep it until you stop pinning.`,
      [
        "Replaced with the restored version · /p/a",
        "Copied again (it is missing) · /p/b",
        "Edited here: left alone, waits in Review · /p/c",
      ],
    ]);
    const bare = { cloudRevisionId: "rev-2", cloudRevisionVersion: null, replacedVersion: null, copies: [] };
    expect(lines([restore({ skillId: "gone", cloud: bare })], "rollback", [])).toEqual([
      "Restore **this skill** to the earlier revision",
      `hash ${h12} · The restored revision is pinned, so automatic updates keep it until you stop pinning.`,
      ["No copies on this computer."],
    ]);
  });

  it.each(["restore", "rollback", "save_external_change"])("a reviewed update in a %s plan only guards the apply", (kind) => {
    expect(lines([reviewed()], kind)).toEqual(["If **Writer** or its copies change before you apply, nothing is changed."]);
  });

  it("a reviewed update names the reviewed candidate, its pin and the edited copies left alone", () => {
    const pin = { kind: "pin", revisionId: "rev-4", revisionVersion: 4 };
    const operation = reviewed({ candidateVersion: 4, reviewId: "review-1", pinOutcome: pin }, [
      destination("p1", "/one"),
      destination("p2", "/two", false),
    ]);
    expect(lines([operation], "cloud_update")).toEqual([
      "Update **Writer** to v4, exactly the revision you reviewed",
      `hash ${h12} · Pins v4, so automatic updates keep it until you stop pinning. 1 copy edited here is left alone. ${noticeTail}`,
    ]);
  });

  it("mentions no copies when the plan refreshes every edited one, by placement or by path", () => {
    const operation = reviewed({ candidateVersion: 4, pinOutcome: { kind: "release" } }, [
      destination("p1", "/one"),
      destination("p2", "/two"),
    ]);
    const plan = [operation, refresh({ placementId: "p1" }), refresh({ placementId: "other", destination: "/two" })];
    expect(lines(plan, "cloud_update")).toEqual([
      "Update **Writer** to v4",
      `hash ${h12} · Stops pinning, so automatic updates resume. ${noticeTail}`,
    ]);
    const otherSkill = [operation, refresh({ skillId: "skill-2", placementId: "p1" }), refresh({ skillId: "skill-2", destination: "/two" })];
    expect(lines(otherSkill, "cloud_update")[1]).toContain("2 copies edited here are left alone.");
  });

  it.each([
    ["a revision id", {}, "Update **Writer** to revision abcdef01"],
    ["neither", { candidateRevisionId: null }, "Update **Writer** to the content shown"],
    ["a pin without version", { pinOutcome: { kind: "pin", revisionId: "12345678abc", revisionVersion: null } }, null],
  ])("a candidate without version, with %s", (_case, overrides, title) => {
    const [first, second] = lines([reviewed(overrides)], "cloud_update");
    if (title) expect(first).toBe(title);
    else expect(second).toContain(" · Pins revision 12345678, so");
  });

  it("puts a reviewed update's name change between its title and its details", () => {
    const result = lines([reviewed({ declaredName: { installed: "writer", candidate: null } })], "cloud_update");
    expect(result[1]).toBe("Declared name changes: **writer → no readable name**. Your agents will see the skill under the new name.");
    expect(result).toHaveLength(3);
  });

  it("looks the name up among local skills before cloud ones", () => {
    const cloudTwin = SkillSummary.parse(sample.skillSummary({ id: "skill-1", title: "Cloud Writer" }));
    expect(lines([sample.commitImport()], "import", [writer, cloudTwin])[0]).toBe("Import **Writer**");
  });
});
