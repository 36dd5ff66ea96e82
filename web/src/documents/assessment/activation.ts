// Whether a client's default discovery would pick the skill up, decided from the
// findings alone. Limitations and suggestions never change it.

import type { Activation, Coverage, FormatFinding } from "./model";

const FRONTMATTER_EXCLUSIONS: ReadonlyArray<readonly [string, string]> = [
  ["declarations.missing", "SKILL.md has no YAML frontmatter"],
  ["declarations.unclosed", "the YAML frontmatter is not closed"],
  ["declarations.not-mapping", "the YAML frontmatter is not a mapping"],
  ["declarations.malformed", "the YAML frontmatter is malformed, so clients may not read the name or description"],
];

function isRequiredField(finding: FormatFinding): finding is FormatFinding & { subject: { kind: "field"; name: string } } {
  return finding.subject.kind === "field" && (finding.subject.name === "name" || finding.subject.name === "description");
}

export function activationOf(findings: readonly FormatFinding[], coverage: Coverage): Activation {
  const found = (rule: string) => findings.some((f) => f.rule === rule);
  if (found("entrypoint.missing")) return { status: "excluded", reason: "SKILL.md is missing" };
  if (found("entrypoint.not-text")) {
    return { status: "excluded", reason: "the instructions in SKILL.md are not valid UTF-8 text" };
  }
  if (coverage === "unavailable") return { status: "undetermined", reason: "SKILL.md could not be analyzed here" };
  if (found("declarations.limit")) {
    return { status: "undetermined", reason: "the declarations could not be analyzed within the inspection limits here" };
  }
  for (const [rule, reason] of FRONTMATTER_EXCLUSIONS) {
    if (found(rule)) return { status: "excluded", reason };
  }
  const requiredError = findings.find((f) => f.category === "error" && isRequiredField(f));
  if (requiredError !== undefined && requiredError.subject.kind === "field") {
    const name = requiredError.subject.name;
    const reason = requiredError.rule.endsWith(".required")
      ? `the required ${name} is missing`
      : requiredError.rule.endsWith(".invalid")
        ? `the required ${name} is invalid`
        : `the required ${name} breaks a format rule`;
    return { status: "excluded", reason };
  }
  const requiredUnread = findings.find((f) => f.category === "not-assessed" && isRequiredField(f));
  if (requiredUnread !== undefined && requiredUnread.subject.kind === "field") {
    return { status: "undetermined", reason: `the required ${requiredUnread.subject.name} could not be read reliably here` };
  }
  const warned = findings.some((f) => f.category === "error" || f.category === "warning" || f.category === "not-assessed");
  return warned ? { status: "eligible-with-warnings" } : { status: "eligible" };
}
