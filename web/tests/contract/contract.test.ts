// Records written by the native core's own writers (samples/, made by
// native/write_samples.cpp) must pass the page's schemas, and no key the core
// writes may vanish in the check unless it is dropped by design (listed once
// below). Strict records already refuse unknown keys; this catches the plain
// ones, where a renamed key would otherwise be dropped without a word.
import { readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";
import { AppState, ChangePlan, CloudLink, ReviewItem, SkillDocument } from "../../src/records";
import type { ResultCheck } from "../../src/api";

const droppedByDesign: Record<string, RegExp[]> = {
  // The cloud part of an import and the project of a placement stay in the core.
  ChangePlan: [/^operations\[\*\]\.cloud(\.|$)/, /^operations\[\*\]\.projectId$/],
  // Review details keep only the keys their alternative declares.
  ReviewItem: [/^details\./],
};

const samples: [string, ResultCheck<unknown>][] = [
  ["AppState", AppState],
  ["SkillDocument", SkillDocument],
  ["CloudLink", CloudLink],
  ["ChangePlan", ChangePlan],
  ["ReviewItem", ReviewItem],
];

function keyPaths(value: unknown, prefix = ""): string[] {
  if (Array.isArray(value)) return value.flatMap((item) => keyPaths(item, `${prefix}[*]`));
  if (typeof value !== "object" || value === null) return [];
  return Object.entries(value).flatMap(([key, inner]) => {
    const path = prefix ? `${prefix}.${key}` : key;
    return [path, ...keyPaths(inner, path)];
  });
}

describe("native records against the page's schemas", () => {
  test.each(samples)("%s", (name, schema) => {
    const written: unknown = JSON.parse(readFileSync(new URL(`./samples/${name}.json`, import.meta.url), "utf8"));
    const checked = schema.safeParse(written);
    expect(checked.success).toBe(true);
    if (!checked.success) return;

    const kept = new Set(keyPaths(checked.data));
    const allowed = droppedByDesign[name] ?? [];
    const dropped = [...new Set(keyPaths(written))].filter(
      (path) => !kept.has(path) && !allowed.some((pattern) => pattern.test(path)),
    );
    expect(dropped).toEqual([]);
  });
});
