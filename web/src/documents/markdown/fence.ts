// Fenced code blocks: the opening and closing lines and the info string with its
// language, title, file, framework and highlighted line numbers. Reading an info
// string is linear in its length, and at most 1,000 line numbers are taken from it.

export interface Fence {
  readonly indent: number;
  readonly text: string;
  readonly info: string;
}

const OPENING = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const CLOSING = /^ {0,3}(`+|~+)[ \t]*$/;

export function openFence(line: string): Fence | null {
  const match = OPENING.exec(line);
  return match === null ? null : { indent: match[1].length, text: match[2], info: match[3] };
}

/** A closing line is a run of the fence character at least as long as the opening. */
export function closesFence(line: string, fence: Fence): boolean {
  const match = CLOSING.exec(line);
  return match !== null && match[1].includes(fence.text);
}

export interface FenceInfo {
  lang?: string;
  meta?: string;
  title?: string;
  file?: string;
  framework?: string;
  highlightLines?: number[];
}

/** Line numbers taken from one highlighted-line list, counted over all its ranges. */
const MAX_LINE_NUMBERS = 1000;

export function parseFenceInfo(rawInfo: string): FenceInfo {
  const info = rawInfo.trim();
  const result: FenceInfo = {};
  const lang = /^[A-Za-z0-9_+.#-]+/.exec(info)?.[0];
  if (lang !== undefined) result.lang = lang;
  const meta = info.slice(lang?.length ?? 0).trim();
  if (meta === "") return result;
  result.meta = meta;
  const title = attribute(meta, "(?:title|file)");
  if (title !== undefined) {
    result.title = title;
    result.file = title;
  }
  const framework = attribute(meta, "framework");
  if (framework !== undefined) result.framework = framework.toLowerCase();
  const braced = bracedText(meta);
  const listed = braced ?? attribute(meta, "lines");
  if (listed !== undefined) {
    const lines = expandLineList(listed);
    if (lines.length > 0) result.highlightLines = lines;
  }
  return result;
}

// Built once: a document can hold thousands of fences.
const ATTRIBUTES = new Map<string, RegExp>();

function attribute(meta: string, name: string): string | undefined {
  let pattern = ATTRIBUTES.get(name);
  if (pattern === undefined) {
    pattern = new RegExp(`(?:^|[\\s{])${name}=(?:"([^"]*)"|'([^']*)'|([^\\s}]+))`);
    ATTRIBUTES.set(name, pattern);
  }
  const match = pattern.exec(meta);
  if (match === null) return undefined;
  return match[1] ?? match[2] ?? match[3];
}

/** The text between the first "{" and the first "}" after it. */
function bracedText(meta: string): string | undefined {
  const open = meta.indexOf("{");
  if (open === -1) return undefined;
  const close = meta.indexOf("}", open + 1);
  return close === -1 ? undefined : meta.slice(open + 1, close);
}

const SINGLE = /^\d+$/;
const RANGE = /^(\d+)\s*-\s*(\d+)$/;

function expandLineList(list: string): number[] {
  const numbers = new Set<number>();
  // Every number taken counts, repeats included, so the work stays within the cap.
  let left = MAX_LINE_NUMBERS;
  for (const part of list.split(",")) {
    if (left === 0) break;
    const item = part.trim();
    if (SINGLE.test(item)) {
      const value = Number(item);
      if (Number.isSafeInteger(value)) {
        numbers.add(value);
        left--;
      }
      continue;
    }
    const range = RANGE.exec(item);
    if (range === null) continue;
    const from = Number(range[1]);
    const to = Number(range[2]);
    if (!Number.isSafeInteger(to) || from > to) continue;
    const last = Math.min(to, from + left - 1);
    for (let line = from; line <= last; line++) numbers.add(line);
    left -= last - from + 1;
  }
  return [...numbers].sort((a, b) => a - b);
}
