// How the change-plan dialog words a plan: its title and, per operation, the
// lines the user reads before applying it. Pure, so every wording is pinned by
// tests; the dialog only lays the lines out.
import type { ChangePlan, PlanOperation, SkillSummary } from "../../records";

/** Text, or a part shown in bold (skill names, agents, name changes). */
export type Segment = string | { bold: string };

export type RestoreAction = "replace" | "recreate" | "keep_local_edits";

export type OperationLine =
  /** The operation's own line, "beneath" is its smaller second line. */
  | { kind: "title" | "beneath"; segments: Segment[] }
  /** The declared-name change, shown in danger colour. */
  | { kind: "name"; segments: Segment[] }
  /** Copies a cloud restore touches; empty means none on this computer. */
  | { kind: "copies"; copies: { text: string; path: string }[] };

export function planTitle(kind: string): string {
  return kind === "rollback" ? "Restore earlier version" : kind.replaceAll("_", " ");
}

export const planText = "Quenmarrow will apply only the listed operations.";

const noName = "no readable name";
const short = (hash: string, length: number) => hash.slice(0, length);
const reviewedKinds: ReadonlySet<string> = new Set(["restore", "rollback", "save_external_change"]);

const copyTexts: Readonly<Record<RestoreAction, string>> = {
  replace: "Replaced with the restored version",
  recreate: "Copied again (it is missing)",
  keep_local_edits: "Edited here: left alone, waits in Review",
};

/** "v3", else "revision " and the id's first 8 characters. */
export function revisionName(version: number | null, revisionId: string): string {
  return version !== null ? `v${version}` : `revision ${short(revisionId, 8)}`;
}

function nameLine(change: { installed: string | null; candidate: string | null } | null): OperationLine[] {
  if (!change) return [];
  const text = `${change.installed ?? noName} → ${change.candidate ?? noName}`;
  return [
    {
      kind: "name",
      segments: ["Declared name changes: ", { bold: text }, ". Your agents will see the skill under the new name."],
    },
  ];
}

const title = (...segments: Segment[]): OperationLine => ({ kind: "title", segments });
const beneath = (...segments: Segment[]): OperationLine => ({ kind: "beneath", segments });

type ReviewedUpdate = Extract<PlanOperation, { type: "confirm_reviewed_update" }>;

interface Refreshed {
  placementIds: Set<string>;
  paths: Set<string>;
}

// Indexed once per plan: a plan of many reviewed updates would otherwise scan
// every operation once per update.
const refreshedByPlan = new WeakMap<ChangePlan, Map<string, Refreshed>>();

function refreshedCopies(plan: ChangePlan, skillId: string): Refreshed | undefined {
  let bySkill = refreshedByPlan.get(plan);
  if (!bySkill) {
    bySkill = new Map();
    for (const operation of plan.operations) {
      if (operation.type !== "refresh_placement") continue;
      let entry = bySkill.get(operation.skillId);
      if (!entry) bySkill.set(operation.skillId, (entry = { placementIds: new Set(), paths: new Set() }));
      entry.placementIds.add(operation.placementId);
      entry.paths.add(operation.destination);
    }
    refreshedByPlan.set(plan, bySkill);
  }
  return bySkill.get(skillId);
}

/** How many edited copies the plan leaves alone: those no refresh of the same skill covers. */
function copiesLeftAlone(operation: ReviewedUpdate, plan: ChangePlan): number {
  const refreshed = refreshedCopies(plan, operation.skillId);
  return operation.reviewed.destinations.filter(
    (destination) =>
      destination.localEdits &&
      !(refreshed?.placementIds.has(destination.placementId) || refreshed?.paths.has(destination.path)),
  ).length;
}

function reviewedUpdate(operation: ReviewedUpdate, plan: ChangePlan, name: string | null): OperationLine[] {
  const skill = { bold: name ?? "this skill" };
  if (reviewedKinds.has(plan.kind)) {
    return [
      ...nameLine(operation.declaredName),
      beneath("If ", skill, " or its copies change before you apply, nothing is changed."),
    ];
  }
  const candidate =
    operation.candidateVersion !== null
      ? `v${operation.candidateVersion}`
      : operation.candidateRevisionId !== null
        ? `revision ${short(operation.candidateRevisionId, 8)}`
        : "the content shown";
  const pin = operation.pinOutcome;
  let detail = `hash ${short(operation.candidateHash, 12)}`;
  if (pin?.kind === "pin")
    detail += ` · Pins ${revisionName(pin.revisionVersion, pin.revisionId)}, so automatic updates keep it until you stop pinning.`;
  else if (pin?.kind === "release") detail += " · Stops pinning, so automatic updates resume.";
  const alone = copiesLeftAlone(operation, plan);
  if (alone > 0) detail += ` ${alone === 1 ? "1 copy" : `${alone} copies`} edited here ${alone === 1 ? "is" : "are"} left alone.`;
  detail += " If the skill or its copies change before you apply, nothing is changed.";
  return [
    title("Update ", skill, " to ", candidate, operation.reviewId !== null ? ", exactly the revision you reviewed" : ""),
    ...nameLine(operation.declaredName),
    beneath(detail),
  ];
}

const titlesByList = new WeakMap<readonly SkillSummary[], Map<string, string>>();

/** The title of the first skill with this id, so local skills win over cloud ones. */
export function skillName(skillId: string, skills: readonly SkillSummary[]): string | null {
  let titles = titlesByList.get(skills);
  if (!titles) {
    titles = new Map();
    for (const skill of skills) if (!titles.has(skill.id)) titles.set(skill.id, skill.title);
    titlesByList.set(skills, titles);
  }
  return titles.get(skillId) ?? null;
}

/**
 * The lines of one operation. `skills` are the local skills followed by the
 * cloud ones, where the operation's skill is looked up by id.
 */
export function describeOperation(operation: PlanOperation, plan: ChangePlan, skills: readonly SkillSummary[]): OperationLine[] {
  const name = skillName(operation.skillId, skills);
  switch (operation.type) {
    case "commit_import":
      return [
        title("Import ", { bold: name ?? "catalogued skill" }),
        beneath(`Source: ${operation.sourcePath} · ${operation.fileCount} files · ${operation.totalBytes} bytes`),
      ];
    case "place_skill":
      return [
        title("Place skill for ", { bold: operation.agentId }),
        beneath(`Destination: ${operation.destination} · Mode: ${operation.mode}`),
      ];
    case "refresh_placement":
      return [title("Update the copy for ", { bold: operation.agentId }), beneath(`Destination: ${operation.destination}`)];
    case "commit_external_change":
      return [
        title("Save external change as a revision"),
        beneath(`${operation.fileCount} files · ${operation.totalBytes} bytes · hash ${operation.contentHash}`),
      ];
    case "restore_revision": {
      const cloud = operation.cloud;
      if (!cloud)
        return [
          title("Restore revision"),
          beneath(`Skill: ${operation.skillId} · hash ${operation.contentHash}`),
          ...nameLine(operation.declaredName),
        ];
      const target = cloud.cloudRevisionVersion !== null ? `v${cloud.cloudRevisionVersion}` : "the earlier revision";
      const replacing = cloud.replacedVersion !== null ? ` (replacing v${cloud.replacedVersion})` : "";
      return [
        title("Restore ", { bold: name ?? "this skill" }, ` to ${target}${replacing}`),
        beneath(
          `hash ${short(operation.contentHash, 12)} · The restored revision is pinned, so automatic updates keep it until you stop pinning.`,
        ),
        ...nameLine(operation.declaredName),
        { kind: "copies", copies: cloud.copies.map((copy) => ({ text: copyTexts[copy.action], path: copy.path })) },
      ];
    }
    case "confirm_reviewed_update":
      return reviewedUpdate(operation, plan, name);
  }
}
