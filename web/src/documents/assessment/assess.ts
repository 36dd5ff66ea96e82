// `assessSkillFormat`: the format assessment of a revision's SKILL.md against the
// "agent-skills-format/1" rules. Pure and never throwing; results are kept per
// entrypoint object for at most four file lists.

import { inspectDeclarations, ENTRYPOINT_LIMIT, type InspectionProblem } from "../declarations";
import { splitFrontmatter } from "../frontmatter";
import { withoutFinalStop } from "../text";
import type { SkillEntrypoint } from "../types";
import { activationOf } from "./activation";
import { instructionsLengthCheck, licenseFileCheck, referenceCheck } from "./bodyChecks";
import { licenseValue, nameAndDescriptionRules, remainingDeclarationRules } from "./declarationRules";
import { FindingList } from "./findings";
import { RULES_VERSION, SKILL_FILE, type FindingCategory, type FormatAssessment } from "./model";

const FILE_LISTS_PER_ENTRYPOINT = 4;
const remembered = new WeakMap<SkillEntrypoint, Map<readonly string[] | null, FormatAssessment>>();

export function assessSkillFormat(entrypoint: SkillEntrypoint, filePaths: readonly string[] | null): FormatAssessment {
  let store = remembered.get(entrypoint);
  const known = store?.get(filePaths);
  if (known) return known;
  const assessment = assess(entrypoint, filePaths);
  if (store === undefined) {
    store = new Map();
    remembered.set(entrypoint, store);
  } else if (store.size >= FILE_LISTS_PER_ENTRYPOINT) {
    store.clear();
  }
  store.set(filePaths, assessment);
  return assessment;
}

const PROBLEM_RULES: Readonly<Record<Exclude<InspectionProblem, "entrypoint-missing" | "entrypoint-unreadable">, readonly [string, FindingCategory, string, boolean]>> = {
  "inspection-limit": ["declarations.limit", "not-assessed", "", true],
  "no-frontmatter": ["declarations.missing", "error", "SKILL.md must start with YAML frontmatter between --- lines declaring at least name and description.", false],
  "unclosed-frontmatter": ["declarations.unclosed", "error", "The YAML frontmatter has no closing --- line, so no declaration can be read reliably.", false],
  "not-a-mapping": ["declarations.not-mapping", "error", "The YAML frontmatter must be a mapping of field names to values.", false],
  malformed: ["declarations.malformed", "error", "Part of the YAML frontmatter is malformed. Values that could be read independently were assessed; the rest are listed as not assessed.", false],
  "unsupported-keys": ["declarations.unsupported-keys", "not-assessed", "Some frontmatter keys use aliases, merge keys or non-text keys, which are not interpreted. Declarations behind them were not assessed.", true],
  uninterpreted: ["declarations.uninterpreted", "not-assessed", "Some frontmatter values use YAML tags or constructs that are not interpreted. Declarations that could not be read are listed separately.", true],
};

function finish(list: FindingList): FormatAssessment {
  return {
    rulesVersion: RULES_VERSION,
    coverage: list.coverage,
    findings: list.findings,
    activation: activationOf(list.findings, list.coverage),
  };
}

function assess(entrypoint: SkillEntrypoint, filePaths: readonly string[] | null): FormatAssessment {
  const list = new FindingList();
  if (entrypoint.status === "missing") {
    list.add("entrypoint.missing", "error", SKILL_FILE, "The required SKILL.md file is missing at the top of the skill. Declarations and instructions could not be assessed; the other files remain available to inspect.");
    return finish(list);
  }
  if (entrypoint.status === "unreadable") {
    if (entrypoint.reason === "invalid-text") {
      list.add("entrypoint.not-text", "error", SKILL_FILE, "SKILL.md is not valid UTF-8 text, so clients cannot read its declarations or instructions. The other files remain available to inspect.");
      return finish(list);
    }
    const message = withoutFinalStop(entrypoint.message || "it could not be read");
    list.add("entrypoint.unreadable", "not-assessed", SKILL_FILE, `SKILL.md could not be analyzed: ${message}. Declarations, instructions and references were not assessed.`);
    list.coverage = "unavailable";
    return finish(list);
  }
  if (entrypoint.markdown.length > ENTRYPOINT_LIMIT) {
    list.add("entrypoint.limit", "not-assessed", SKILL_FILE, "SKILL.md is too large to analyze here (limit: 1 MiB). Declarations, instructions and references were not assessed.");
    list.coverage = "unavailable";
    return finish(list);
  }

  const inspection = inspectDeclarations(entrypoint);
  const problem = inspection.problem;
  if (problem !== null && problem !== "entrypoint-missing" && problem !== "entrypoint-unreadable") {
    const [rule, category, text, downgrade] = PROBLEM_RULES[problem];
    const message =
      rule === "declarations.limit"
        ? `${withoutFinalStop(inspection.message ?? "The declarations could not be analyzed within the inspection limits")}. Declarations were not assessed; the instructions and references were.`
        : text;
    list.add(rule, category, SKILL_FILE, message);
    if (downgrade) list.downgrade();
  }

  if (inspection.status === "readable") {
    nameAndDescriptionRules(list, inspection);
    const license = licenseValue(list, inspection);
    if (license !== null && filePaths !== null) licenseFileCheck(list, license, filePaths);
    remainingDeclarationRules(list, inspection);
  }

  const body = splitFrontmatter(entrypoint.markdown).body;
  instructionsLengthCheck(list, body);
  if (!referenceCheck(list, body, filePaths)) list.downgrade();
  return finish(list);
}
