// Line classification for block parsing: which lines open which block, and the
// column arithmetic of indentation (a tab advances to the next multiple of four).

import { openFence } from "./fence";

export const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+(.*))?$/;
export const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
export const BLOCKQUOTE = /^ {0,3}>/;
const ITEM = /^([ \t]{0,8})([-+*]|(\d{1,9})([.)]))([ \t]*)(.*)$/;
const DELIMITER_CELL = /^:?-+:?$/;

export function isBlank(line: string): boolean {
  // Most lines start with a visible ASCII character; only the rest need the full test.
  const first = line.charCodeAt(0);
  if (first > 0x20 && first < 0x7f) return false;
  return /^\s*$/.test(line);
}

/**
 * Whether the first character after leading spaces and tabs could open a fence,
 * heading, rule, quote or list item. When it cannot, none of their patterns match.
 */
export function mayOpenBlock(line: string): boolean {
  let i = 0;
  while (i < line.length) {
    const c = line.charCodeAt(i);
    if (c !== 0x20 && c !== 0x09) break;
    i++;
  }
  const c = line.charCodeAt(i);
  // ` ~ # - * _ > + and digits
  return c === 0x60 || c === 0x7e || c === 0x23 || c === 0x2d || c === 0x2a || c === 0x5f || c === 0x3e || c === 0x2b || (c >= 0x30 && c <= 0x39);
}

export interface ItemLine {
  readonly indent: number;
  /** "-", "+", "*", "." or ")": items of one list share it. */
  readonly marker: string;
  readonly number: number | null;
  readonly contentColumn: number;
  readonly content: string;
}

export function matchItem(line: string): ItemLine | null {
  const match = ITEM.exec(line);
  if (match === null) return null;
  const spaces = match[5];
  const content = match[6];
  if (spaces === "" && content !== "") return null;
  const indent = columns(match[1]);
  const markerText = match[2];
  return {
    indent,
    marker: match[4] ?? markerText,
    number: match[3] !== undefined ? Number(match[3]) : null,
    contentColumn: indent + markerText.length + (spaces === "" ? 1 : columns(spaces, indent + markerText.length)),
    content,
  };
}

/** Width in columns of leading white space, starting at column `start`. */
function columns(whiteSpace: string, start = 0): number {
  let column = start;
  for (const c of whiteSpace) column = c === "\t" ? column + 4 - (column % 4) : column + 1;
  return column - start;
}

export function indentation(line: string): number {
  let column = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === " ") column++;
    else if (c === "\t") column += 4 - (column % 4);
    else break;
  }
  return column;
}

/** Removes `width` columns of leading white space (a tab that straddles keeps its rest). */
export function stripColumns(line: string, width: number): string {
  let column = 0;
  let i = 0;
  while (i < line.length && column < width) {
    const c = line[i];
    if (c === " ") column++;
    else if (c === "\t") {
      const next = column + 4 - (column % 4);
      if (next > width) return " ".repeat(next - width) + line.slice(i + 1);
      column = next;
    } else break;
    i++;
  }
  return line.slice(i);
}

export function splitCells(line: string): string[] {
  let text = line.trim();
  if (text.startsWith("|")) text = text.slice(1);
  const cells: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "\\") i++;
    else if (text[i] === "|") {
      cells.push(text.slice(start, i));
      start = i + 1;
    }
  }
  const last = text.slice(start);
  // A trailing "|" leaves an empty last cell that does not count.
  if (!(last.trim() === "" && start > 0 && text.endsWith("|"))) cells.push(last);
  return cells.map((cell) => cell.trim());
}

export function isTableStart(line: string, next: string | undefined): boolean {
  if (next === undefined || !line.includes("|")) return false;
  const delimiter = splitCells(next);
  return (
    delimiter.length > 0 &&
    delimiter.every((cell) => DELIMITER_CELL.test(cell)) &&
    delimiter.length === splitCells(line).length
  );
}

export interface BlockStartRules {
  /** Table starts count (not inside a table body, whose rows may hold "|"). */
  readonly tables: boolean;
  /** Every item line counts, not only unordered ones and those numbered 1. */
  readonly anyItem: boolean;
}

const PARAGRAPH_RULES: BlockStartRules = { tables: true, anyItem: false };

/** Whether a line would start another block: by default, whether it interrupts a paragraph. */
export function startsBlock(line: string, next: string | undefined, rules = PARAGRAPH_RULES): boolean {
  if (!mayOpenBlock(line)) return rules.tables && isTableStart(line, next);
  if (openFence(line) || HEADING.test(line) || THEMATIC_BREAK.test(line) || BLOCKQUOTE.test(line)) return true;
  const item = matchItem(line);
  if (item !== null && (rules.anyItem || item.number === null || item.number === 1)) return true;
  return rules.tables && isTableStart(line, next);
}
