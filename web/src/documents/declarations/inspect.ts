// Inspects what a SKILL.md front matter declares: the five format fields, the
// "metadata" mapping and every other top-level key, each with how reliably it could
// be read. Never throws; a failed analysis is reported as the inspection limit.
// Results are remembered per entrypoint object.

import { isMap, isScalar } from "yaml";
import { splitFrontmatter } from "../frontmatter";
import type { SkillEntrypoint } from "../types";
import {
  IssueIndex,
  readField,
  singlePair,
  undecidableMessage,
} from "./fieldReading";
import {
  ENTRYPOINT_LIMIT,
  FRONTMATTER_LIMIT,
  KNOWN_FIELDS,
  MESSAGES,
  type DeclarationInspection,
  type FieldDeclaration,
  type InspectionProblem,
  type KnownField,
  type MetadataDeclaration,
  type MetadataEntry,
} from "./model";
import {
  MAP_TAG,
  STRING_TAG,
  explicitTag,
  parseFrontmatterDocument,
  type IndexedDocument,
  type MappingIndex,
} from "./yamlIndex";

const remembered = new WeakMap<SkillEntrypoint, DeclarationInspection>();

export function inspectDeclarations(entrypoint: SkillEntrypoint): DeclarationInspection {
  const known = remembered.get(entrypoint);
  if (known) return known;
  const inspection = computeInspection(entrypoint);
  remembered.set(entrypoint, inspection);
  return inspection;
}

const SKIPPED_KEYS: ReadonlySet<string> = new Set<string>([...KNOWN_FIELDS, "metadata", "<<"]);

function missingFields(): Record<KnownField, FieldDeclaration> {
  const fields = {} as Record<KnownField, FieldDeclaration>;
  for (const field of KNOWN_FIELDS) fields[field] = { status: "missing" };
  return fields;
}

function unavailable(problem: InspectionProblem, message: string): DeclarationInspection {
  return {
    status: "unavailable",
    message,
    problem,
    fields: missingFields(),
    metadata: { status: "missing" },
    otherFields: [],
    duplicateFields: [],
    otherBooleans: new Map(),
  };
}

function computeInspection(entrypoint: SkillEntrypoint): DeclarationInspection {
  if (entrypoint.status === "missing") return unavailable("entrypoint-missing", MESSAGES.entrypointMissing);
  if (entrypoint.status === "unreadable") {
    return unavailable("entrypoint-unreadable", entrypoint.message || MESSAGES.entrypointUnreadable);
  }
  if (entrypoint.markdown.length > ENTRYPOINT_LIMIT) {
    return unavailable("inspection-limit", MESSAGES.entrypointLimit);
  }
  const split = splitFrontmatter(entrypoint.markdown);
  if (split.frontmatter === null) {
    return split.opened
      ? unavailable("unclosed-frontmatter", MESSAGES.unclosed)
      : unavailable("no-frontmatter", MESSAGES.noFrontmatter);
  }
  if (split.frontmatter.length > FRONTMATTER_LIMIT) {
    return unavailable("inspection-limit", MESSAGES.frontmatterLimit);
  }
  try {
    return inspectFrontmatter(split.frontmatter);
  } catch {
    // Stack exhaustion or any other reader failure on hostile input lands here.
    return unavailable("inspection-limit", MESSAGES.analysisLimit);
  }
}

function isEmptyDocument(contents: unknown): boolean {
  if (contents === null || contents === undefined) return true;
  return isScalar(contents) && contents.value === null && contents.source === "" && !explicitTag(contents);
}

function inspectFrontmatter(source: string): DeclarationInspection {
  const parsed = parseFrontmatterDocument(source);
  if (parsed === null) return unavailable("inspection-limit", MESSAGES.analysisLimit);
  const contents = parsed.document.contents;
  if (isEmptyDocument(contents) && parsed.document.errors.length === 0) {
    return { ...unavailable("no-frontmatter", MESSAGES.empty), status: "readable", problem: null };
  }
  if (!isMap(contents)) return unavailable("not-a-mapping", MESSAGES.notMapping);
  const mapTag = explicitTag(contents);
  if (mapTag !== undefined && mapTag !== MAP_TAG) return unavailable("not-a-mapping", MESSAGES.notMapping);

  const top = parsed.indexOf(contents);
  const issues = new IssueIndex(parsed.issues);

  let problem: InspectionProblem | null = null;
  let message: string | null = null;
  if (parsed.issues.length > 0) {
    if (parsed.issues.some((i) => i.severity === "error" && i.kind !== "duplicate-key")) problem = "malformed";
    else if (parsed.issues.some((i) => i.severity === "warning")) problem = "uninterpreted";
    message = MESSAGES.unreliable;
  }
  if (top.hasUnresolvedKeys) {
    problem ??= "unsupported-keys";
    message = MESSAGES.unsupportedKeys;
  }

  const fields = {} as Record<KnownField, FieldDeclaration>;
  for (const field of KNOWN_FIELDS) fields[field] = readField(top, field, issues, true);

  const otherFields: string[] = [];
  const duplicateFields: string[] = [];
  const otherBooleans = new Map<string, boolean>();
  for (const [key, pairs] of top.entries) {
    if (SKIPPED_KEYS.has(key)) continue;
    otherFields.push(key);
    if (pairs.length > 1) {
      duplicateFields.push(key);
      continue;
    }
    const value = pairs[0].value;
    if (
      isScalar(value) &&
      typeof value.value === "boolean" &&
      explicitTag(value) === undefined &&
      !issues.overlapsPair(pairs[0], true)
    ) {
      otherBooleans.set(key, value.value);
    }
  }

  return {
    status: "readable",
    message,
    problem,
    fields,
    metadata: readMetadata(parsed, top, issues),
    otherFields,
    duplicateFields,
    otherBooleans,
  };
}

function readMetadata(
  parsed: IndexedDocument,
  top: MappingIndex,
  issues: IssueIndex,
): MetadataDeclaration {
  const pairs = top.entries.get("metadata");
  if (pairs === undefined || pairs.length === 0) {
    const message = undecidableMessage(top, issues);
    return message === null ? { status: "missing" } : { status: "unreadable", message };
  }
  if (pairs.length > 1) return { status: "invalid", message: MESSAGES.duplicate };
  const pair = singlePair(top, "metadata");
  const value = pair?.value;
  const valueTag = explicitTag(value);
  const keyTag = explicitTag(pair?.key);
  if (
    pair === null ||
    !isMap(value) ||
    (valueTag !== undefined && valueTag !== MAP_TAG) ||
    (keyTag !== undefined && keyTag !== STRING_TAG)
  ) {
    return { status: "invalid", message: MESSAGES.metadataNotMapping };
  }
  const index = parsed.indexOf(value);
  const entries: MetadataEntry[] = [];
  for (const name of index.entries.keys()) {
    entries.push({ name, declaration: readField(index, name, issues, false) });
  }
  const overlapped = issues.overlapsPair(pair, true);
  let message: string | null = null;
  if (index.nonTextKeys > 0) message = MESSAGES.metadataKeys;
  else if (overlapped) message = MESSAGES.metadataUnreliable;
  return {
    status: "present",
    entries,
    message,
    invalidKeys: index.scalarNonTextKeys,
    uncertain: index.nonTextKeys > index.scalarNonTextKeys || overlapped,
  };
}
