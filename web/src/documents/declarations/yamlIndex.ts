// Parses front matter with the `yaml` package and indexes the resulting node tree
// without ever converting it to plain values: aliases stay unexpanded, keys stay
// nodes, and every diagnostic keeps its kind and source offsets. The reader builds
// nodes recursively, so the token tree's nesting is checked first (with an explicit
// stack, like every walk here) and a deeper document is never handed to it.

import {
  Composer,
  Parser,
  YAMLParseError,
  isAlias,
  isMap,
  isPair,
  isScalar,
  isSeq,
  type CST,
  type Document,
  type Node as YamlNode,
  type Pair,
  type YAMLMap,
} from "yaml";

export const STRING_TAG = "tag:yaml.org,2002:str";
export const MAP_TAG = "tag:yaml.org,2002:map";

export type IssueKind =
  | "duplicate-key"
  | "unresolved-tag"
  | "bad-dq-escape"
  | "bad-scalar-start"
  | "unexpected-token"
  | "missing-char"
  | "other";

export interface YamlIssue {
  readonly kind: IssueKind;
  readonly severity: "error" | "warning";
  readonly start: number;
  readonly end: number;
  readonly scalarLocal: boolean;
}

export interface IndexedPair {
  readonly key: YamlNode | null;
  readonly value: YamlNode | null;
  /** Offset where the pair's key begins. */
  readonly start: number;
}

export interface MappingIndex {
  /** Pairs by key text, in order of the key's first appearance. */
  readonly entries: ReadonlyMap<string, readonly IndexedPair[]>;
  readonly hasUnresolvedKeys: boolean;
  readonly nonTextKeys: number;
  readonly scalarNonTextKeys: number;
}

export interface IndexedDocument {
  readonly document: Document.Parsed;
  readonly issues: readonly YamlIssue[];
  indexOf(map: YAMLMap): MappingIndex;
}

const KIND_BY_CODE: Readonly<Record<string, IssueKind>> = {
  DUPLICATE_KEY: "duplicate-key",
  TAG_RESOLVE_FAILED: "unresolved-tag",
  BAD_DQ_ESCAPE: "bad-dq-escape",
  BAD_SCALAR_START: "bad-scalar-start",
  UNEXPECTED_TOKEN: "unexpected-token",
  MISSING_CHAR: "missing-char",
};

type Range = readonly [number, number, number];

export function rangeOf(node: YamlNode | null | undefined): Range | null {
  const range = (node as { range?: Range | null } | null | undefined)?.range;
  return range ?? null;
}

export function explicitTag(node: YamlNode | null | undefined): string | undefined {
  return node ? (node as { tag?: string }).tag : undefined;
}

export function isTextScalar(node: YamlNode | null | undefined): boolean {
  return isScalar(node) && typeof node.value === "string";
}

/** Collections nested deeper than this are not read; the reader's own stack needs far more. */
export const MAX_YAML_DEPTH = 64;

/** The reader's code for a failure of its own resources (its stack), which is no syntax error. */
const RESOURCE_EXHAUSTION = "RESOURCE_EXHAUSTION";

/**
 * The front matter as one document, or null when it is beyond what the inspection
 * reads: nested deeper than `MAX_YAML_DEPTH`, or exhausting the reader all the same.
 */
export function parseFrontmatterDocument(source: string): IndexedDocument | null {
  const tokens = Array.from(new Parser().parse(source));
  if (nestingDepth(tokens) > MAX_YAML_DEPTH) return null;
  const document = composeOne(tokens, source.length);
  if (document.errors.some((error) => error.code === RESOURCE_EXHAUSTION)) return null;

  const anchors = new Map<string, YamlNode[]>();
  const trailing: Array<readonly [number, number]> = [];
  const maps: YAMLMap[] = [];

  // Depth-first in document order: children are pushed in reverse.
  const stack: unknown[] = document.contents === null ? [] : [document.contents];
  while (stack.length > 0) {
    const item = stack.pop();
    if (isPair(item)) {
      if (item.value !== null && item.value !== undefined) stack.push(item.value);
      if (item.key !== null && item.key !== undefined) stack.push(item.key);
      continue;
    }
    if (isAlias(item) || item === null || typeof item !== "object") continue;
    const node = item as YamlNode;
    const anchor = (node as { anchor?: string }).anchor;
    if (anchor !== undefined) {
      const list = anchors.get(anchor);
      if (list) list.push(node);
      else anchors.set(anchor, [node]);
    }
    if (isScalar(node)) {
      const range = rangeOf(node);
      if (range && range[2] > range[1]) trailing.push([range[1], range[2]]);
    } else if (isMap(node)) {
      maps.push(node);
      for (let i = node.items.length - 1; i >= 0; i--) stack.push(node.items[i]);
    } else if (isSeq(node)) {
      for (let i = node.items.length - 1; i >= 0; i--) stack.push(node.items[i]);
    }
  }

  trailing.sort((a, b) => a[0] - b[0]);
  const issues = collectIssues(document, source, trailing);

  const indexes = new WeakMap<YAMLMap, MappingIndex>();
  for (const map of maps) indexes.set(map, indexMapping(map, anchors));

  return {
    document,
    issues,
    indexOf(map: YAMLMap): MappingIndex {
      const found = indexes.get(map);
      if (found) return found;
      const built = indexMapping(map, anchors);
      indexes.set(map, built);
      return built;
    },
  };
}

/** The first document of the tokens, with a second one reported as an error. */
function composeOne(tokens: readonly CST.Token[], length: number): Document.Parsed {
  const composer = new Composer({ uniqueKeys: true, strict: true });
  let first: Document.Parsed | null = null;
  for (const document of composer.compose(tokens, true, length)) {
    if (first === null) {
      first = document;
      continue;
    }
    first.errors.push(
      new YAMLParseError([document.range[0], document.range[1]], "MULTIPLE_DOCS", "Source contains multiple documents"),
    );
    break;
  }
  // compose() always ends with a document when forced to.
  return first as Document.Parsed;
}

/** Deepest nesting of collections in the token tree (a top-level mapping is 1). */
export function nestingDepth(tokens: readonly CST.Token[]): number {
  let deepest = 0;
  const stack: Array<readonly [CST.Token, number]> = tokens.map((token) => [token, 0] as const);
  while (stack.length > 0) {
    const [token, depth] = stack.pop()!;
    switch (token.type) {
      case "document":
        if (token.value) stack.push([token.value, depth]);
        break;
      case "block-scalar":
        for (const prop of token.props) stack.push([prop, depth]);
        break;
      case "block-map":
      case "block-seq":
      case "flow-collection": {
        const inner = depth + 1;
        deepest = Math.max(deepest, inner);
        // Stopping early keeps the walk short on hostile input.
        if (deepest > MAX_YAML_DEPTH) return deepest;
        for (const item of token.items as CST.CollectionItem[]) {
          if (item.key) stack.push([item.key, inner]);
          if (item.value) stack.push([item.value, inner]);
        }
        break;
      }
      default:
        break;
    }
  }
  return deepest;
}

function collectIssues(
  document: Document.Parsed,
  source: string,
  trailing: ReadonlyArray<readonly [number, number]>,
): YamlIssue[] {
  const issues: YamlIssue[] = [];
  const add = (code: string, pos: readonly [number, number], severity: "error" | "warning") => {
    const kind = KIND_BY_CODE[code] ?? "other";
    const [start, end] = pos;
    const local =
      (kind === "unexpected-token" || (kind === "missing-char" && source[start] === "#")) &&
      insideTrailing(trailing, start, end);
    issues.push({ kind, severity, start, end, scalarLocal: local });
  };
  for (const error of document.errors) add(error.code, error.pos, "error");
  for (const warning of document.warnings) add(warning.code, warning.pos, "warning");
  return issues;
}

/** Binary search over the sorted, non-overlapping trailing ranges of scalars. */
function insideTrailing(
  trailing: ReadonlyArray<readonly [number, number]>,
  start: number,
  end: number,
): boolean {
  let low = 0;
  let high = trailing.length - 1;
  let candidate = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (trailing[middle][0] <= start) {
      candidate = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  if (candidate === -1) return false;
  const [rangeStart, rangeEnd] = trailing[candidate];
  return start >= rangeStart && end <= rangeEnd;
}

function indexMapping(map: YAMLMap, anchors: ReadonlyMap<string, YamlNode[]>): MappingIndex {
  const entries = new Map<string, IndexedPair[]>();
  const aliasPairs: Array<{ text: string; pair: IndexedPair }> = [];
  let hasUnresolvedKeys = false;
  let nonTextKeys = 0;
  let scalarNonTextKeys = 0;

  for (const item of map.items as Array<Pair<unknown, unknown>>) {
    const key = (item.key ?? null) as YamlNode | null;
    const value = (item.value ?? null) as YamlNode | null;
    const start = rangeOf(key)?.[0] ?? rangeOf(value)?.[0] ?? 0;
    const pair: IndexedPair = { key, value, start };
    if (isScalar(key) && typeof key.value === "string") {
      const tag = explicitTag(key);
      if ((tag !== undefined && tag !== STRING_TAG) || key.value === "<<") hasUnresolvedKeys = true;
      const list = entries.get(key.value);
      if (list) list.push(pair);
      else entries.set(key.value, [pair]);
      continue;
    }
    hasUnresolvedKeys = true;
    nonTextKeys++;
    if (isScalar(key) && key.type === "PLAIN" && explicitTag(key) === undefined) scalarNonTextKeys++;
    if (isAlias(key)) {
      const target = anchoredBefore(anchors, key.source, start);
      if (isScalar(target) && typeof target.value === "string") {
        const tag = explicitTag(target);
        if (tag === undefined || tag === STRING_TAG) aliasPairs.push({ text: target.value, pair });
      }
    }
  }
  // An alias key only joins a text that the mapping already declares directly.
  for (const { text, pair } of aliasPairs) entries.get(text)?.push(pair);
  for (const list of entries.values()) list.sort((a, b) => a.start - b.start);

  return { entries, hasUnresolvedKeys, nonTextKeys, scalarNonTextKeys };
}

function anchoredBefore(
  anchors: ReadonlyMap<string, YamlNode[]>,
  name: string,
  offset: number,
): YamlNode | undefined {
  const list = anchors.get(name);
  if (!list) return undefined;
  // The list is in document order, so the nearest earlier anchor is found by bisection.
  let low = 0;
  let high = list.length - 1;
  let found: YamlNode | undefined;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if ((rangeOf(list[middle])?.[0] ?? Infinity) < offset) {
      found = list[middle];
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}
