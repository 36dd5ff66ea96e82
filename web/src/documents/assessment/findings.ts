// Collects findings in the order they are found and keeps the coverage: a
// downgrade turns "complete" into "partial" and leaves the other two alone.

import {
  CLAUDE_CODE,
  type Coverage,
  type FindingCategory,
  type FindingSubject,
  type FormatFinding,
} from "./model";

export class FindingList {
  readonly findings: FormatFinding[] = [];
  coverage: Coverage = "complete";

  add(rule: string, category: FindingCategory, subject: FindingSubject, message: string): void {
    this.findings.push({ rule, category, subject, message });
  }

  addForClaudeCode(rule: string, subject: FindingSubject, message: string): void {
    this.findings.push({ rule, category: "limitation", subject, target: CLAUDE_CODE, message });
  }

  downgrade(): void {
    if (this.coverage === "complete") this.coverage = "partial";
  }

  has(rule: string): boolean {
    return this.findings.some((f) => f.rule === rule);
  }
}
