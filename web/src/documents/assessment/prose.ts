// Blanks out what is not prose before links are collected: HTML comments and pre
// blocks (also across lines, unless the opening sits in a code span) and indented
// code blocks. Fenced code is kept as written; the parser skips it later.

import { isBlank, matchItem } from "../markdown/lines";

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;
// Global so that searches resume at lastIndex instead of slicing the line.
const PRE_OPEN = /<pre(?:[\s>]|$)/gi;
const PRE_CLOSE = /<\/pre>/gi;

type Region = "comment" | "pre";

function search(pattern: RegExp, line: string, from: number): number {
  pattern.lastIndex = from;
  const match = pattern.exec(line);
  return match === null ? -1 : match.index;
}

function findClose(line: string, from: number, region: Region): { at: number; length: number } | null {
  const at = region === "comment" ? line.indexOf("-->", from) : search(PRE_CLOSE, line, from);
  return at === -1 ? null : { at, length: region === "comment" ? 3 : 6 };
}

/** Start and end offsets of the code spans of one line, in order. */
function codeSpans(line: string): Array<readonly [number, number]> {
  const runs: Array<readonly [number, number]> = [];
  for (let i = 0; i < line.length; ) {
    if (line[i] !== "`") {
      i++;
      continue;
    }
    let end = i;
    while (end < line.length && line[end] === "`") end++;
    runs.push([i, end - i]);
    i = end;
  }
  // Index of the next run with the same length, found right to left in one pass.
  const next = new Array<number>(runs.length).fill(-1);
  const lastByLength = new Map<number, number>();
  for (let r = runs.length - 1; r >= 0; r--) {
    next[r] = lastByLength.get(runs[r][1]) ?? -1;
    lastByLength.set(runs[r][1], r);
  }
  const spans: Array<readonly [number, number]> = [];
  for (let r = 0; r < runs.length; ) {
    const closing = next[r];
    if (closing === -1) {
      r++;
      continue;
    }
    spans.push([runs[r][0], runs[closing][0] + runs[closing][1]]);
    r = closing + 1;
  }
  return spans;
}

function insideSpan(spans: ReadonlyArray<readonly [number, number]>, offset: number): boolean {
  let low = 0;
  let high = spans.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const [start, end] = spans[middle];
    if (offset <= start) high = middle - 1;
    else if (offset >= end) low = middle + 1;
    else return true;
  }
  return false;
}

/** Finds comment and pre openings of one line that lie outside its code spans. */
class OpeningFinder {
  private spans: Array<readonly [number, number]> | null = null;
  private comment = -2;
  private pre = -2;

  constructor(private readonly line: string) {}

  next(from: number): { at: number; region: Region } | null {
    let offset = from;
    for (;;) {
      // Each search result is reused until the offset passes it.
      if (this.comment !== -1 && this.comment < offset) this.comment = this.line.indexOf("<!--", offset);
      if (this.pre !== -1 && this.pre < offset) this.pre = search(PRE_OPEN, this.line, offset);
      const { comment, pre } = this;
      if (comment === -1 && pre === -1) return null;
      const useComment = comment !== -1 && (pre === -1 || comment <= pre);
      const at = useComment ? comment : pre;
      this.spans ??= codeSpans(this.line);
      if (!insideSpan(this.spans, at)) return { at, region: useComment ? "comment" : "pre" };
      offset = at + 1;
    }
  }
}

/** Removes the parts of one line that lie in comments or pre blocks. */
function stripRegions(line: string, open: Region | null): { text: string; region: Region | null } {
  const kept: string[] = [];
  const openings = new OpeningFinder(line);
  let offset = 0;
  let region = open;
  for (;;) {
    if (region !== null) {
      const close = findClose(line, offset, region);
      if (close === null) return { text: kept.join(""), region };
      offset = close.at + close.length;
      region = null;
      continue;
    }
    const opening = openings.next(offset);
    if (opening === null) {
      kept.push(line.slice(offset));
      return { text: kept.join(""), region: null };
    }
    kept.push(line.slice(offset, opening.at));
    region = opening.region;
    offset = opening.at + 4;
  }
}

export function blankOutNonProse(body: string): string {
  const lines = body.split("\n");
  const out: string[] = [];
  let region: Region | null = null;
  let fence: { char: string; length: number } | null = null;
  let indentedCode = false;
  let inList = false;
  let previousBlank = true;

  for (const line of lines) {
    const blank = isBlank(line);
    if (fence !== null) {
      out.push(line);
      const close = /^ {0,3}(`+|~+)[ \t]*$/.exec(line);
      if (close !== null && close[1][0] === fence.char && close[1].length >= fence.length) fence = null;
      previousBlank = blank;
      continue;
    }
    if (region === null) {
      if (indentedCode) {
        if (blank || /^(?: {4}|\t)/.test(line)) {
          out.push("");
          previousBlank = blank;
          continue;
        }
        indentedCode = false;
      }
      const opening = FENCE.exec(line);
      if (opening !== null && !(opening[1][0] === "`" && opening[2].includes("`"))) {
        fence = { char: opening[1][0], length: opening[1].length };
        out.push(line);
        previousBlank = false;
        continue;
      }
      const item = matchItem(line) !== null;
      if (item) inList = true;
      else if (inList && previousBlank && !blank) inList = false;
      if (!blank && previousBlank && !inList && /^(?: {4}|\t)/.test(line)) {
        indentedCode = true;
        out.push("");
        previousBlank = false;
        continue;
      }
    }
    const stripped = stripRegions(line, region);
    region = stripped.region;
    out.push(stripped.text);
    previousBlank = blank;
  }
  // Most bodies have nothing to blank; they are returned as they are, not copied.
  return out.every((line, n) => line === lines[n]) ? body : out.join("\n");
}
