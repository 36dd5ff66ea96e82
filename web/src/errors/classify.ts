// Maps any error text to a code by its words. The order of the rules is the
// contract: the first rule that matches wins. AUTH, INTERNAL and
// CONTRACT_MISMATCH never come from here.
import type { ErrorCode } from "../records/domainErrorDto";

type Rule = [ErrorCode, (text: string) => boolean];

const anyOf = (...words: string[]) => (text: string) => words.some((word) => text.includes(word));

const rules: Rule[] = [
  ["CANCELLED", anyOf("cancelled", "canceled", "declined")],
  ["PERMISSION", anyOf("permission", "access denied", "operation not permitted")],
  ["PLAN_STALE", anyOf("stale", "no longer matches", "out of date", "precondition")],
  [
    "LIBRARY_UNAVAILABLE",
    (text) => text.includes("library") && anyOf("unavailable", "not configured", "missing", "detached")(text),
  ],
  ["NOT_FOUND", (text) => anyOf("not found", "does not exist")(text) || /unknown (?:skill|plan|review)/.test(text)],
  ["NETWORK", anyOf("github", "network", "download", "request", "connection", "timed out", "http")],
  ["UPDATE_UNAVAILABLE", (text) => /updates? (?:is|are) unavailable/.test(text) || /updater [\s\S]*not configured/.test(text)],
  ["CONFLICT", anyOf("already exists", "conflict", "destination changed")],
  ["VALIDATION", anyOf("invalid", "required", "unsupported", "must be")],
  ["FILESYSTEM", anyOf("file", "directory", "path", "filesystem", "archive", "symlink")],
];

export function classifyErrorText(text: string): ErrorCode {
  const lower = text.toLowerCase();
  for (const [code, matches] of rules) {
    if (matches(lower)) return code;
  }
  return "UNKNOWN";
}
