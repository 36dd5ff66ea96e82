// Inline parsing of one run (a paragraph, a heading or a table cell). Work is
// bounded: every search for a closing delimiter or bracket spends the run's scan
// budget by the characters it passes, and once the budget is gone no construct
// opens any more. Nesting stops at depth 32, where the rest becomes one text node.

import type { Definitions } from "./definitions";
import { normalizeLabel, parseDestination } from "./labels";
import type { FootnoteRegistry } from "./footnotes";
import { plainText, containsLink } from "./plainText";
import type { InlineNode, LinkTransform } from "./tree";
import { sanitizeUrl } from "./url";

const MAX_INLINE_DEPTH = 32;
const BUDGET_PER_CHARACTER = 16;
const MINIMUM_BUDGET = 1024;

export interface InlineContext {
  readonly definitions: Definitions;
  readonly transform: LinkTransform;
  readonly footnotes: FootnoteRegistry;
}

interface Budget {
  remaining: number;
}

export function parseInline(text: string, context: InlineContext): InlineNode[] {
  const budget: Budget = { remaining: Math.max(MINIMUM_BUDGET, BUDGET_PER_CHARACTER * text.length) };
  return new InlineParser(context, budget).parse(text, 0, text.length, 0);
}

/** Collects nodes, merging neighbouring text. */
class NodeList {
  readonly nodes: InlineNode[] = [];
  // Most text is one piece; a list is made only when a second piece joins it.
  private pending = "";
  private pieces: string[] | null = null;

  text(value: string): void {
    if (value === "") return;
    if (this.pending === "") this.pending = value;
    else if (this.pieces === null) this.pieces = [this.pending, value];
    else this.pieces.push(value);
  }

  node(node: InlineNode): void {
    this.flush();
    this.nodes.push(node);
  }

  nodesFrom(nodes: readonly InlineNode[]): void {
    for (const node of nodes) {
      if (node.type === "text") this.text(node.value);
      else this.node(node);
    }
  }

  finish(): InlineNode[] {
    this.flush();
    // A copy holds exactly its nodes; the list grown by push keeps spare room,
    // and the tree stays in memory as long as the document is shown.
    return this.nodes.slice();
  }

  private flush(): void {
    if (this.pending === "") return;
    const value = this.pieces === null ? this.pending : this.pieces.join("");
    this.nodes.push({ type: "text", value });
    this.pending = "";
    this.pieces = null;
  }
}

// Character codes that may start a construct: \ ` ! [ _ * ~ <
const SPECIAL = new Uint8Array(128);
for (const c of "\\`![_*~<") SPECIAL[c.charCodeAt(0)] = 1;

function isSpecial(code: number): boolean {
  return code < 128 && SPECIAL[code] === 1;
}
const ASCII_PUNCTUATION = /^[!-/:-@[-`{-~]$/;
const WHITE_SPACE = /^\s$/u;
const ALPHANUMERIC = /^[\p{L}\p{N}]$/u;

function isWhite(c: string | undefined): boolean {
  return c !== undefined && WHITE_SPACE.test(c);
}
function isAlphanumeric(c: string | undefined): boolean {
  return c !== undefined && ALPHANUMERIC.test(c);
}
function isDigit(c: string | undefined): boolean {
  return c !== undefined && c >= "0" && c <= "9";
}

class InlineParser {
  constructor(
    private readonly context: InlineContext,
    private readonly budget: Budget,
  ) {}

  parse(s: string, from: number, to: number, depth: number): InlineNode[] {
    const out = new NodeList();
    if (depth >= MAX_INLINE_DEPTH) {
      out.text(s.slice(from, to));
      return out.finish();
    }
    let i = from;
    while (i < to) {
      const c = s[i];
      if (c === "\\") {
        i = this.escape(s, i, to, out);
        continue;
      }
      if (this.budget.remaining <= 0) {
        // Spent: everything up to the next backslash is text.
        let j = s.indexOf("\\", i);
        if (j === -1 || j > to) j = to;
        out.text(s.slice(i, j));
        i = j;
        continue;
      }
      switch (c) {
        case "`":
          i = this.codeSpan(s, i, to, out);
          break;
        case "!":
          if (s[i + 1] === "[" && i + 1 < to) {
            const end = this.link(s, i + 1, to, depth, true, out);
            if (end !== -1) {
              i = end;
              break;
            }
          }
          out.text("!");
          i++;
          break;
        case "[": {
          const end = this.footnoteReference(s, i, to, out);
          if (end !== -1) {
            i = end;
            break;
          }
          const linkEnd = this.link(s, i, to, depth, false, out);
          if (linkEnd !== -1) {
            i = linkEnd;
            break;
          }
          out.text("[");
          i++;
          break;
        }
        case "*":
        case "_":
        case "~":
          i = this.delimited(s, i, to, depth, out);
          break;
        case "<":
          out.text("<");
          i++;
          break;
        default: {
          let j = i + 1;
          while (j < to && !isSpecial(s.charCodeAt(j))) j++;
          out.text(s.slice(i, j));
          i = j;
        }
      }
    }
    return out.finish();
  }

  private escape(s: string, i: number, to: number, out: NodeList): number {
    const next = i + 1 < to ? s[i + 1] : undefined;
    if (next === "\n") {
      out.node({ type: "break" });
      return i + 2;
    }
    if (next !== undefined && ASCII_PUNCTUATION.test(next)) {
      out.text(next);
      return i + 2;
    }
    out.text("\\");
    return i + 1;
  }

  /** Spends one step of the budget; false once nothing is left. */
  private spend(): boolean {
    if (this.budget.remaining <= 0) return false;
    this.budget.remaining--;
    return true;
  }

  private codeSpan(s: string, i: number, to: number, out: NodeList): number {
    let runEnd = i;
    while (runEnd < to && s[runEnd] === "`") runEnd++;
    const length = runEnd - i;
    let q = runEnd;
    while (q < to && this.spend()) {
      if (s[q] !== "`") {
        q++;
        continue;
      }
      let closeEnd = q;
      while (closeEnd < to && s[closeEnd] === "`") closeEnd++;
      if (closeEnd - q === length) {
        let value = s.slice(runEnd, q).replace(/\n/g, " ");
        if (value.length >= 2 && value[0] === " " && value[value.length - 1] === " " && value.trim() !== "") {
          value = value.slice(1, -1);
        }
        out.node({ type: "inlineCode", value });
        return closeEnd;
      }
      q = closeEnd;
    }
    out.text(s.slice(i, runEnd));
    return runEnd;
  }

  private footnoteReference(s: string, i: number, to: number, out: NodeList): number {
    if (s[i + 1] !== "^" || i + 1 >= to) return -1;
    let q = i + 2;
    while (q < to && s[q] !== "]" && this.spend()) q++;
    if (q >= to || s[q] !== "]") return -1;
    const label = normalizeLabel(s.slice(i + 2, q));
    const reference = this.context.footnotes.reference(label);
    if (reference === null) return -1;
    out.node(reference);
    return q + 1;
  }

  /** Index of the bracket closing the one at `open`, or -1. */
  private matching(s: string, open: number, to: number, opener: number, closer: number): number {
    let level = 0;
    const budget = this.budget;
    for (let q = open; q < to; q++) {
      if (budget.remaining <= 0) return -1;
      budget.remaining--;
      const c = s.charCodeAt(q);
      if (c === 0x5c) q++;
      else if (c === opener) level++;
      else if (c === closer && --level === 0) return q;
    }
    return -1;
  }

  private link(s: string, open: number, to: number, depth: number, image: boolean, out: NodeList): number {
    const close = this.matching(s, open, to, 0x5b, 0x5d);
    if (close === -1) return -1;
    const label = s.slice(open + 1, close);
    const after = close + 1;
    let target: { href: string; title?: string; end: number } | null = null;

    if (s[after] === "(" && after < to) {
      const parenClose = this.matching(s, after, to, 0x28, 0x29);
      if (parenClose !== -1) {
        const destination = parseDestination(s.slice(after + 1, parenClose));
        if (destination !== null) target = { href: destination.href, title: destination.title, end: parenClose + 1 };
      }
    }
    if (target === null && s[after] === "[" && after < to) {
      let q = after + 1;
      while (q < to && s[q] !== "]" && s[q] !== "[" && this.spend()) q++;
      if (q < to && s[q] === "]") {
        const written = s.slice(after + 1, q);
        const found = this.context.definitions.links.get(normalizeLabel(written === "" ? label : written));
        if (found) target = { href: found.href, title: found.title, end: q + 1 };
      }
    }
    if (target === null) {
      const found = this.context.definitions.links.get(normalizeLabel(label));
      if (found) target = { href: found.href, title: found.title, end: close + 1 };
    }
    if (target === null) return -1;

    const children = this.parse(s, open + 1, close, depth + 1);
    const href = this.context.transform(target.href, sanitizeUrl(target.href));
    if (image) {
      out.node({
        type: "image",
        src: href,
        alt: plainText(children),
        ...(target.title !== undefined ? { title: target.title } : {}),
      });
      return target.end;
    }
    if (containsLink(children)) {
      // A link inside the label wins; this bracket stays literal.
      out.text("[");
      out.nodesFrom(children);
      return close;
    }
    if (href === "" && target.href !== "") {
      // A refused destination: only the label survives, as ordinary content.
      out.nodesFrom(children);
      return target.end;
    }
    out.node({
      type: "link",
      href,
      ...(target.title !== undefined ? { title: target.title } : {}),
      children,
    });
    return target.end;
  }

  private delimited(s: string, i: number, to: number, depth: number, out: NodeList): number {
    const c = s[i];
    // Only 1, 2 or "3 or more" matter; counting further would rescan long runs.
    let run = i;
    while (run < to && run - i < 3 && s[run] === c) run++;
    const runLength = run - i;

    if (c === "~") {
      if (runLength >= 3) {
        while (run < to && s[run] === "~") run++;
        out.text(s.slice(i, run));
        return run;
      }
      if (runLength === 2) return this.span(s, i, to, depth, "~~", "strike", out);
      const next = s[i + 1];
      if (i + 1 >= to || isWhite(next) || isDigit(next)) {
        out.text("~");
        return i + 1;
      }
      const close = this.singleTildeCloser(s, i + 2, to);
      if (close === -1) {
        out.text("~");
        return i + 1;
      }
      out.node({ type: "strike", children: this.parse(s, i + 1, close, depth + 1) });
      return close + 1;
    }

    if (c === "*" && runLength >= 3) {
      const close = this.find(s, i + 4, to, "***");
      if (close !== -1) {
        // Strong inside emphasis: the inner asterisks go back around the content.
        const inner = `**${s.slice(i + 3, close)}**`;
        out.node({ type: "emphasis", children: this.parse(inner, 0, inner.length, depth + 1) });
        return close + 3;
      }
    }
    const delimiter = runLength >= 2 ? c + c : c;
    if (c === "_" && (isWhite(s[i + delimiter.length]) || i + delimiter.length >= to || isAlphanumeric(s[i - 1]))) {
      out.text(delimiter);
      return i + delimiter.length;
    }
    return this.span(s, i, to, depth, delimiter, delimiter.length === 2 ? "strong" : "emphasis", out);
  }

  private span(
    s: string,
    i: number,
    to: number,
    depth: number,
    delimiter: string,
    type: "strong" | "emphasis" | "strike",
    out: NodeList,
  ): number {
    const length = delimiter.length;
    const close =
      delimiter === "*" ? this.singleAsteriskCloser(s, i + 2, to)
      : delimiter === "_" ? this.underscoreCloser(s, i + 2, to, 1)
      : delimiter === "__" ? this.underscoreCloser(s, i + 3, to, 2)
      : this.find(s, i + length + 1, to, delimiter);
    if (close === -1) {
      out.text(delimiter);
      return i + length;
    }
    out.node({ type, children: this.parse(s, i + length, close, depth + 1) });
    return close + length;
  }

  /** Plain search for `needle` from `from`, skipping backslash escapes. */
  private find(s: string, from: number, to: number, needle: string): number {
    const last = to - needle.length;
    for (let q = from; q <= last; q++) {
      if (!this.spend()) return -1;
      if (s[q] === "\\") q++;
      else if (s.startsWith(needle, q)) return q;
    }
    return -1;
  }

  private singleAsteriskCloser(s: string, from: number, to: number): number {
    for (let q = from; q < to; q++) {
      if (!this.spend()) return -1;
      const c = s[q];
      if (c === "\\") {
        q++;
        continue;
      }
      if (c !== "*") continue;
      if (s[q + 1] === "*" && q + 1 < to) {
        // A strong span inside is skipped over; without its closer this "*" closes.
        const strongEnd = this.find(s, q + 3, to, "**");
        if (strongEnd !== -1) {
          q = strongEnd + 1;
          continue;
        }
      }
      return q;
    }
    return -1;
  }

  private underscoreCloser(s: string, from: number, to: number, length: number): number {
    for (let q = from; q < to; q++) {
      if (!this.spend()) return -1;
      const c = s[q];
      if (c === "\\") {
        q++;
        continue;
      }
      if (c !== "_") continue;
      let runEnd = q;
      while (runEnd < to && s[runEnd] === "_") runEnd++;
      const run = runEnd - q;
      if (run >= length && !isWhite(s[q - 1]) && !(runEnd - run + length < to && isAlphanumeric(s[q + length]))) {
        if (run === length || length === 2) return q;
      }
      q = runEnd - 1;
    }
    return -1;
  }

  private singleTildeCloser(s: string, from: number, to: number): number {
    for (let q = from; q < to; q++) {
      if (!this.spend()) return -1;
      const c = s[q];
      if (c === "\\") {
        q++;
        continue;
      }
      if (c !== "~") continue;
      if (s[q - 1] === "~" || (s[q + 1] === "~" && q + 1 < to)) continue;
      if (isWhite(s[q - 1])) return -1;
      return q;
    }
    return -1;
  }
}
