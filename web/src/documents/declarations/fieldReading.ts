// Reads one declared field out of an indexed mapping and decides how far its value
// can be trusted, given the document's diagnostics. Issue lookups are answered from
// sorted arrays, so many fields against many diagnostics stays near-linear.

import { isAlias, isMap, isScalar, type YAMLMap } from "yaml";
import { MESSAGES, type FieldDeclaration } from "./model";
import {
  STRING_TAG,
  explicitTag,
  rangeOf,
  type IndexedPair,
  type MappingIndex,
  type YamlIssue,
} from "./yamlIndex";

/** Answers the overlap questions that the field rules ask of the diagnostics. */
export class IssueIndex {
  private readonly all: SortedIssues;
  private readonly withoutDuplicates: SortedIssues;
  /** Earliest start of a diagnostic that makes everything after it unreliable. */
  private readonly earliestBlocking: number;
  readonly any: boolean;
  readonly anyMalformedBesidesDuplicates: boolean;

  constructor(issues: readonly YamlIssue[]) {
    this.all = new SortedIssues(issues);
    this.withoutDuplicates = new SortedIssues(issues.filter((i) => i.kind !== "duplicate-key"));
    let earliest = Infinity;
    for (const issue of issues) {
      if (issue.scalarLocal) continue;
      if (
        issue.kind === "bad-dq-escape" ||
        issue.kind === "bad-scalar-start" ||
        issue.kind === "unresolved-tag" ||
        issue.kind === "duplicate-key"
      ) {
        continue;
      }
      earliest = Math.min(earliest, issue.start);
    }
    this.earliestBlocking = earliest;
    this.any = issues.length > 0;
    this.anyMalformedBesidesDuplicates = issues.some(
      (i) => i.kind !== "duplicate-key" && i.kind !== "unresolved-tag",
    );
  }

  blockedAt(offset: number): boolean {
    return this.earliestBlocking <= offset;
  }

  overlapsPair(pair: IndexedPair, includeDuplicates: boolean): boolean {
    const keyStart = pair.start;
    const valueRange = rangeOf(pair.value) ?? rangeOf(pair.key);
    const valueEnd = valueRange?.[1] ?? keyStart;
    const nodeEnd = valueRange?.[2] ?? keyStart;
    // Starts before the value's node end, or exactly at its value end.
    const startLimit = valueEnd >= nodeEnd ? valueEnd : nodeEnd - 1;
    const sorted = includeDuplicates ? this.all : this.withoutDuplicates;
    return sorted.maxEndStartingAtOrBefore(startLimit) > keyStart;
  }
}

class SortedIssues {
  private readonly starts: number[];
  private readonly prefixMaxEnd: number[];

  constructor(issues: readonly YamlIssue[]) {
    const sorted = [...issues].sort((a, b) => a.start - b.start);
    this.starts = sorted.map((i) => i.start);
    this.prefixMaxEnd = [];
    let max = -Infinity;
    for (const issue of sorted) {
      max = Math.max(max, issue.end);
      this.prefixMaxEnd.push(max);
    }
  }

  maxEndStartingAtOrBefore(offset: number): number {
    let low = 0;
    let high = this.starts.length - 1;
    let last = -1;
    while (low <= high) {
      const middle = (low + high) >> 1;
      if (this.starts[middle] <= offset) {
        last = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    return last === -1 ? -Infinity : this.prefixMaxEnd[last];
  }
}

export function undecidableMessage(index: MappingIndex, issues: IssueIndex): string | null {
  if (index.hasUnresolvedKeys) return MESSAGES.undecidableKeys;
  if (issues.anyMalformedBesidesDuplicates) return MESSAGES.undecidableMalformed;
  return null;
}

function hasForeignTag(node: unknown): boolean {
  const tag = explicitTag(node as never);
  return tag !== undefined && tag !== STRING_TAG;
}

export function readField(
  index: MappingIndex,
  key: string,
  issues: IssueIndex,
  emptyTextTest: boolean,
): FieldDeclaration {
  const pairs = index.entries.get(key);
  if (pairs === undefined || pairs.length === 0) {
    const message = undecidableMessage(index, issues);
    return message === null ? { status: "missing" } : { status: "unreadable", message };
  }
  if (pairs.length > 1) return { status: "invalid", message: MESSAGES.duplicate };
  return readPair(pairs[0], issues, emptyTextTest);
}

function readPair(pair: IndexedPair, issues: IssueIndex, emptyTextTest: boolean): FieldDeclaration {
  if (issues.blockedAt(pair.start)) return { status: "unreadable", message: MESSAGES.earlierMalformed };
  if (hasForeignTag(pair.key) || hasForeignTag(pair.value)) {
    return { status: "invalid", message: MESSAGES.unsupportedTag };
  }
  if (isAlias(pair.value)) return { status: "unreadable", message: MESSAGES.alias };
  if (issues.overlapsPair(pair, false)) return { status: "invalid", message: MESSAGES.malformedPair };
  const value = pair.value;
  if (!isScalar(value) || typeof value.value !== "string") {
    return { status: "invalid", message: MESSAGES.notText };
  }
  if (emptyTextTest && value.value.trim() === "") return { status: "invalid", message: MESSAGES.emptyText };
  return { status: "present", value: value.value };
}

/** The single pair of a key, when the mapping declares it exactly once. */
export function singlePair(index: MappingIndex, key: string): IndexedPair | null {
  const pairs = index.entries.get(key);
  return pairs !== undefined && pairs.length === 1 ? pairs[0] : null;
}

export function asPlainMapping(node: unknown): YAMLMap | null {
  return isMap(node) ? node : null;
}
