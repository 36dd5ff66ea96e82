// Separates the YAML front matter of a SKILL.md from its body. The opening line is
// "---"; the first later "---" or "..." line closes it. Newlines are normalised first.
// The inspection and the document view both split here, so they never disagree.

import { normalizeNewlines } from "./text";

export interface FrontmatterSplit {
  readonly opened: boolean;
  readonly frontmatter: string | null;
  readonly body: string;
}

const OPENING = /^---[ \t]*\n/;
const CLOSING = /^(?:---|\.\.\.)[ \t]*$/;

export function splitFrontmatter(markdown: string): FrontmatterSplit {
  return splitNormalized(normalizeNewlines(markdown));
}

/** The split of a text whose newlines are normalised already. */
export function splitNormalized(text: string): FrontmatterSplit {
  const opening = OPENING.exec(text);
  if (opening === null) return { opened: false, frontmatter: null, body: text };
  const rest = text.slice(opening[0].length);
  let lineStart = 0;
  while (lineStart <= rest.length) {
    const newline = rest.indexOf("\n", lineStart);
    const lineEnd = newline === -1 ? rest.length : newline;
    if (CLOSING.test(rest.slice(lineStart, lineEnd))) {
      return {
        opened: true,
        frontmatter: rest.slice(0, lineStart),
        body: newline === -1 ? "" : rest.slice(newline + 1),
      };
    }
    if (newline === -1) break;
    lineStart = newline + 1;
  }
  return { opened: true, frontmatter: null, body: text };
}
