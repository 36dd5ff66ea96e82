// Shapes and limits of the format assessment.

export const RULES_VERSION = "agent-skills-format/1";
export const NAME_LIMIT = 64;
export const DESCRIPTION_LIMIT = 1024;
export const COMPATIBILITY_LIMIT = 500;
export const INSTRUCTION_LINES = 500;
export const INSTRUCTION_TOKENS = 5000;
export const REFERENCE_LIMIT = 500;
export const LICENSE_WORD_LIMIT = 50;
export const CLAUDE_CODE = "Claude Code";

export type FindingCategory = "error" | "warning" | "limitation" | "suggestion" | "not-assessed";

export type FindingSubject =
  | { readonly kind: "file"; readonly path: string }
  | { readonly kind: "field"; readonly name: string };

export interface FormatFinding {
  readonly rule: string;
  readonly category: FindingCategory;
  readonly subject: FindingSubject;
  readonly target?: typeof CLAUDE_CODE;
  readonly message: string;
}

export type Coverage = "complete" | "partial" | "unavailable";

export type Activation =
  | { readonly status: "excluded"; readonly reason: string }
  | { readonly status: "undetermined"; readonly reason: string }
  | { readonly status: "eligible-with-warnings" }
  | { readonly status: "eligible" };

export interface FormatAssessment {
  readonly rulesVersion: typeof RULES_VERSION;
  readonly coverage: Coverage;
  readonly findings: readonly FormatFinding[];
  readonly activation: Activation;
}

export const SKILL_FILE: FindingSubject = { kind: "file", path: "SKILL.md" };

export function field(name: string): FindingSubject {
  return { kind: "field", name };
}

export function file(path: string): FindingSubject {
  return { kind: "file", path };
}
