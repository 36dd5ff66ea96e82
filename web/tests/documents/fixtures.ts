// Builders for skill-document fixtures used across the document tests.
import type { SkillEntrypoint } from "../../src/documents/types";

export function ready(markdown: string): SkillEntrypoint {
  return { status: "ready", markdown };
}

/** A SKILL.md with the given front matter lines and body. */
export function skill(frontmatter: string, body = "Body.\n"): SkillEntrypoint {
  return ready(`---\n${frontmatter}\n---\n${body}`);
}
