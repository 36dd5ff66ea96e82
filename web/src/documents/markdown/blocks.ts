// Block parsing, line by line. Nesting (blockquotes and list items) stops at depth
// 64, where the remaining lines become one paragraph. Raw HTML, indented text and
// underlined headings are ordinary paragraph text.

import { closesFence, openFence, parseFenceInfo } from "./fence";
import {
  BLOCKQUOTE,
  HEADING,
  THEMATIC_BREAK,
  indentation,
  isBlank,
  isTableStart,
  matchItem,
  mayOpenBlock,
  splitCells,
  startsBlock,
  stripColumns,
  type ItemLine,
} from "./lines";
import { plainText } from "./plainText";
import { headingSlug } from "./slug";
import type {
  Alignment,
  BlockNode,
  CodeNode,
  HeadingNode,
  InlineNode,
  ListItemNode,
  TableCellNode,
} from "./tree";

const MAX_BLOCK_DEPTH = 64;
const LAZY_RULES = { tables: true, anyItem: true };
const TABLE_BODY_RULES = { tables: false, anyItem: false };

/** A heading whose id is settled once the whole document is parsed. */
export interface PendingHeading {
  readonly node: { id?: string };
  readonly slug: string;
}

export interface BlockContext {
  readonly inline: (text: string) => InlineNode[];
  /** Collects headings in document order when heading ids are on, else null. */
  readonly headings: PendingHeading[] | null;
}

export interface ParsedBlocks {
  readonly blocks: BlockNode[];
  readonly loose: boolean;
}

export function parseBlocks(lines: readonly string[], depth: number, context: BlockContext): ParsedBlocks {
  const blocks: BlockNode[] = [];
  let loose = false;
  let i = 0;
  while (i < lines.length) {
    if (depth >= MAX_BLOCK_DEPTH) {
      const rest = lines.slice(i).filter((line) => !isBlank(line));
      if (rest.length > 0) blocks.push(paragraph(rest, context));
      break;
    }
    const line = lines[i];
    if (isBlank(line)) {
      if (blocks.length > 0) loose = true;
      i++;
      continue;
    }
    const opens = mayOpenBlock(line);
    const fence = opens ? openFence(line) : null;
    if (fence !== null) {
      const content: string[] = [];
      i++;
      while (i < lines.length && !closesFence(lines[i], fence)) {
        content.push(stripSpaces(lines[i], fence.indent));
        i++;
      }
      i++;
      const code: CodeNode = { type: "code", value: content.join("\n"), ...parseFenceInfo(fence.info) };
      blocks.push(code);
      continue;
    }
    const heading = opens ? HEADING.exec(line) : null;
    if (heading !== null) {
      blocks.push(headingNode(heading[1].length, heading[2] ?? "", context));
      i++;
      continue;
    }
    if (opens && THEMATIC_BREAK.test(line)) {
      blocks.push({ type: "thematicBreak" });
      i++;
      continue;
    }
    if (opens && BLOCKQUOTE.test(line)) {
      i = blockquote(lines, i, depth, context, blocks);
      continue;
    }
    const item = opens ? matchItem(line) : null;
    if (item !== null) {
      i = list(lines, i, item, depth, context, blocks);
      continue;
    }
    if (isTableStart(line, lines[i + 1])) {
      i = table(lines, i, context, blocks);
      continue;
    }
    const start = i;
    i++;
    while (i < lines.length && !isBlank(lines[i]) && !startsBlock(lines[i], lines[i + 1])) i++;
    blocks.push(paragraph(lines.slice(start, i), context));
  }
  // Exactly sized, like the inline lists: the grown one keeps spare room.
  return { blocks: blocks.slice(), loose };
}

function stripSpaces(line: string, count: number): string {
  let i = 0;
  while (i < count && line[i] === " ") i++;
  return line.slice(i);
}

function paragraph(lines: readonly string[], context: BlockContext): BlockNode {
  // A one-line paragraph is not joined, so a long line is never copied here.
  const text = lines.length === 1 ? lines[0].trim() : lines.map((l) => l.trim()).join("\n");
  return { type: "paragraph", children: context.inline(text) };
}

const isSpaceOrTab = (c: string) => c === " " || c === "\t";

/** Removes a closing run of "#" that white space (or nothing) precedes, scanning back once. */
function withoutClosingHashes(raw: string): string {
  let end = raw.length;
  while (end > 0 && isSpaceOrTab(raw[end - 1])) end--;
  let run = end;
  while (run > 0 && raw[run - 1] === "#") run--;
  if (run === end) return raw;
  if (run === 0) return "";
  if (!isSpaceOrTab(raw[run - 1])) return raw;
  return raw.slice(0, run - 1);
}

function headingNode(level: number, raw: string, context: BlockContext): HeadingNode {
  const text = withoutClosingHashes(raw).trim();
  const children = context.inline(text);
  const depth = level as HeadingNode["depth"];
  if (context.headings === null) return { type: "heading", depth, children };
  const slug = headingSlug(plainText(children));
  const node = { type: "heading" as const, depth, id: slug, children };
  context.headings.push({ node, slug });
  return node;
}

function trimTrailingBlanks(lines: string[]): string[] {
  let end = lines.length;
  while (end > 0 && isBlank(lines[end - 1])) end--;
  return end === lines.length ? lines : lines.slice(0, end);
}

function blockquote(lines: readonly string[], i: number, depth: number, context: BlockContext, out: BlockNode[]): number {
  const content: string[] = [];
  while (i < lines.length) {
    const line = lines[i];
    const marker = BLOCKQUOTE.exec(line);
    if (marker !== null) {
      let rest = line.slice(marker[0].length);
      if (rest[0] === " " || rest[0] === "\t") rest = rest.slice(1);
      content.push(rest);
    } else if (isBlank(line)) {
      content.push("");
    } else {
      break;
    }
    i++;
  }
  out.push({ type: "blockquote", children: parseBlocks(trimTrailingBlanks(content), depth + 1, context).blocks });
  return i;
}

function sameList(a: ItemLine, b: ItemLine): boolean {
  return a.marker === b.marker && a.indent === b.indent;
}

const TASK = /^\[([ xX])\][ \t]+/;

function list(
  lines: readonly string[],
  i: number,
  first: ItemLine,
  depth: number,
  context: BlockContext,
  out: BlockNode[],
): number {
  const items: ListItemNode[] = [];
  let loose = false;
  let current: ItemLine | null = first;

  while (current !== null) {
    const item: ItemLine = current;
    current = null;
    let firstLine = item.content;
    let checked: boolean | undefined;
    const task = TASK.exec(firstLine);
    if (task !== null) {
      checked = task[1] !== " ";
      firstLine = firstLine.slice(task[0].length);
    }
    const content = [firstLine];
    i++;
    while (i < lines.length) {
      const line = lines[i];
      if (isBlank(line)) {
        let j = i;
        while (j < lines.length && isBlank(lines[j])) j++;
        if (j >= lines.length) {
          i = j;
          break;
        }
        const next = matchItem(lines[j]);
        if (next !== null && sameList(next, first)) {
          loose = true;
          i = j;
          current = next;
          break;
        }
        if (indentation(lines[j]) < item.contentColumn) {
          i = j;
          break;
        }
        for (let k = i; k < j; k++) content.push("");
        i = j;
        continue;
      }
      const next = matchItem(line);
      if (next !== null && sameList(next, first)) {
        current = next;
        break;
      }
      if (indentation(line) >= item.contentColumn) {
        content.push(stripColumns(line, item.contentColumn));
      } else if (!startsBlock(line, lines[i + 1], LAZY_RULES)) {
        content.push(line);
      } else {
        break;
      }
      i++;
    }
    const parsed = parseBlocks(trimTrailingBlanks(content), depth + 1, context);
    if (parsed.loose) loose = true;
    items.push({ type: "listItem", children: parsed.blocks, ...(checked !== undefined ? { checked } : {}) });
  }

  const ordered = first.number !== null;
  out.push({
    type: "list",
    ordered,
    ...(ordered ? { start: first.number ?? 1 } : {}),
    ...(loose ? { loose: true as const } : {}),
    items,
  });
  return i;
}

function alignmentOf(cell: string): Alignment {
  const starts = cell.startsWith(":");
  const ends = cell.endsWith(":") && cell.length > 1;
  if (starts && ends) return "center";
  if (ends) return "right";
  if (starts) return "left";
  return null;
}

/** Empty cells that padding may add to the rows of one table. */
const MAX_PADDING_CELLS = 65_536;

function table(lines: readonly string[], i: number, context: BlockContext, out: BlockNode[]): number {
  const cell = (text: string): TableCellNode => ({ type: "tableCell", children: context.inline(text) });
  const headerCells = splitCells(lines[i]);
  const align = splitCells(lines[i + 1]).map(alignmentOf);
  const width = headerCells.length;
  const rows: TableCellNode[][] = [];
  let padding = MAX_PADDING_CELLS;
  i += 2;
  while (i < lines.length && !isBlank(lines[i]) && !startsBlock(lines[i], lines[i + 1], TABLE_BODY_RULES)) {
    const cells = splitCells(lines[i]).slice(0, width).map(cell);
    // Past the bound, this row and every later one keep only the cells they have.
    const missing = width - cells.length;
    if (missing > padding) padding = 0;
    else if (missing > 0) {
      padding -= missing;
      for (let n = 0; n < missing; n++) cells.push({ type: "tableCell", children: [] });
    }
    rows.push(cells);
    i++;
  }
  out.push({ type: "table", align, header: headerCells.map(cell), rows });
  return i;
}
