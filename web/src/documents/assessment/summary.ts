// The sentences that present an assessment: the status line, the group titles,
// the subject labels and the "What this means" answers.

import type { FindingCategory, FindingSubject, FormatAssessment, FormatFinding } from "./model";

export const AGENT_SKILLS_ADDRESS = "https://agentskills.io/specification";

export const GROUPS: ReadonlyArray<readonly [FindingCategory, string]> = [
  ["error", "Format errors"],
  ["warning", "Warnings"],
  ["limitation", "Portability and client limitations"],
  ["suggestion", "Suggestions"],
  ["not-assessed", "Not assessed"],
];

function counted(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}

export function statusLine(assessment: FormatAssessment): string {
  if (assessment.coverage === "unavailable") {
    return "Assessment unavailable: this revision could not be analyzed. See below for what was not assessed.";
  }
  const partial = assessment.coverage === "partial";
  const lead = partial
    ? "Partial assessment: some checks could not run (listed under Not assessed), so this is not a complete result."
    : "Complete assessment.";
  const errors = assessment.findings.filter((f) => f.category === "error").length;
  const warnings = assessment.findings.filter((f) => f.category === "warning").length;
  if (errors === 0 && warnings === 0) {
    return lead + (partial ? " No format errors were found in what was checked." : " No format errors or warnings found.");
  }
  const counts = [errors > 0 ? counted(errors, "format error") : null, warnings > 0 ? counted(warnings, "warning") : null];
  return `${lead} ${counts.filter((c) => c !== null).join(", ")}.`;
}

export function subjectLabel(subject: FindingSubject): string {
  return subject.kind === "field" ? `Field ${subject.name}` : `File ${subject.path}`;
}

const INVOCATION_NOTE = " In Claude Code, disable-model-invocation turns off automatic use; it can still be invoked by name.";

export function activationText(assessment: FormatAssessment): string {
  const activation = assessment.activation;
  const note = assessment.findings.some((f: FormatFinding) => f.rule === "client.model-invocation-disabled")
    ? INVOCATION_NOTE
    : "";
  switch (activation.status) {
    case "excluded":
      return `Excluded: ${activation.reason}.`;
    case "undetermined":
      return `Not determined: ${activation.reason}.`;
    case "eligible-with-warnings":
      return `Eligible by format, with the findings above. A missing bundled file only fails when that file is read.${note}`;
    case "eligible":
      return `Eligible by format. Whether a client activates it is not measured here.${note}`;
  }
}
