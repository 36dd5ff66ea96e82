// `parseMarkdown`: preparation (byte-order mark, newlines, optional front matter),
// the definition pass, block and inline parsing, and the footnotes section of the
// footnotes that were referenced.

import { parseBlocks, type BlockContext } from "./blocks";
import { extractDefinitions } from "./definitions";
import { FootnoteRegistry } from "./footnotes";
import { parseInline, type InlineContext } from "./inline";
import { UniqueIds } from "./slug";
import type { BlockNode, FootnoteItem, LinkTransform, ParseOptions, RootNode } from "./tree";
import { normalizeNewlines } from "../text";

const identity: LinkTransform = (_written, sanitized) => sanitized;

export function parseMarkdown(text: string, options: ParseOptions = {}): RootNode {
  let lines = normalizeNewlines(text).split("\n");
  let frontmatter: string | undefined;
  if (options.frontmatter === true && lines[0] === "---") {
    const close = lines.indexOf("---", 1);
    if (close !== -1) {
      frontmatter = lines.slice(1, close).join("\n");
      lines = lines.slice(close + 1);
    }
  }

  const { lines: body, definitions } = extractDefinitions(lines);
  const footnotes = new FootnoteRegistry(definitions.footnotes);
  const inlineContext: InlineContext = {
    definitions,
    transform: options.transformLink ?? identity,
    footnotes,
  };
  const blockContext: BlockContext = {
    inline: (run) => parseInline(run, inlineContext),
    headingIds: options.headingIds === true ? new UniqueIds() : null,
  };

  const children: BlockNode[] = parseBlocks(body, 0, blockContext).blocks;

  // Footnote bodies may reference further footnotes, so the list can grow while it is read.
  const parsedBodies: BlockNode[][] = [];
  for (let n = 0; n < footnotes.order.length; n++) {
    parsedBodies.push(parseBlocks(footnotes.order[n].definition.content.split("\n"), 0, blockContext).blocks);
  }
  if (footnotes.order.length > 0) {
    const items: FootnoteItem[] = footnotes.order.map((entry, n) => ({
      id: entry.definition.id,
      number: entry.number,
      children: parsedBodies[n],
      ...(entry.count > 1 ? { referenceCount: entry.count } : {}),
    }));
    children.push({ type: "footnotes", items });
  }

  return frontmatter === undefined ? { type: "root", children } : { type: "root", children, frontmatter };
}
