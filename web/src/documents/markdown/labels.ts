// Link and footnote labels and link destinations, shared by the definition pass
// and the inline parser.

// Characters that normalising may change: white space, and upper case (ASCII or not).
const UNNORMAL = /[\sA-Z\u0080-\uffff]/;

export function normalizeLabel(label: string): string {
  // Most labels are normal already; testing first spares a copy of a long one.
  if (!UNNORMAL.test(label)) return label;
  return label.trim().replace(/\s+/g, " ").toLowerCase();
}

const ASCII_PUNCTUATION = /\\([!-/:-@[-`{-~])/g;

export function unescapePunctuation(text: string): string {
  return text.indexOf("\\") === -1 ? text : text.replace(ASCII_PUNCTUATION, "$1");
}

export interface Destination {
  readonly href: string;
  readonly title?: string;
}

/**
 * Parses a whole destination text: "<...>" or a run without white space, "<" or ">",
 * then optionally white space and a quoted or parenthesised title, then nothing else.
 */
export function parseDestination(text: string): Destination | null {
  let i = 0;
  const n = text.length;
  while (i < n && isSpace(text.charCodeAt(i))) i++;
  let href: string;
  if (text[i] === "<") {
    const close = text.indexOf(">", i + 1);
    if (close === -1) return null;
    const inner = text.slice(i + 1, close);
    if (/[<\n]/.test(inner)) return null;
    href = inner;
    i = close + 1;
  } else {
    const start = i;
    while (i < n) {
      const c = text[i];
      if (c === "<" || c === ">" || isSpace(text.charCodeAt(i))) break;
      i++;
    }
    href = text.slice(start, i);
  }
  const afterHref = i;
  while (i < n && isSpace(text.charCodeAt(i))) i++;
  if (i === n) return { href: unescapePunctuation(href) };
  if (i === afterHref) return null;
  const open = text[i];
  const close = open === '"' ? '"' : open === "'" ? "'" : open === "(" ? ")" : null;
  if (close === null) return null;
  const end = findTitleEnd(text, i + 1, close);
  if (end === -1) return null;
  const title = text.slice(i + 1, end);
  i = end + 1;
  while (i < n && isSpace(text.charCodeAt(i))) i++;
  if (i !== n) return null;
  return { href: unescapePunctuation(href), title: unescapePunctuation(title) };
}

function findTitleEnd(text: string, from: number, close: string): number {
  for (let i = from; i < text.length; i++) {
    if (text[i] === "\\") i++;
    else if (text[i] === close) return i;
  }
  return -1;
}

export function isSpace(code: number): boolean {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0b || code === 0x0c || code === 0x0d;
}
