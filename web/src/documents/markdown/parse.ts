// `parseMarkdown`: preparation (byte-order mark, newlines, optional front matter),
// the definition pass, block and inline parsing, and the footnotes section of the
// footnotes that were referenced. Heading ids are settled last, clear of every id
// that the footnotes section uses.

import { parseBlocks, type BlockContext, type PendingHeading } from "./blocks";
import { extractDefinitions } from "./definitions";
import { FootnoteRegistry } from "./footnotes";
import { parseInline, type InlineContext } from "./inline";
import { FOOTNOTE_LABEL_ID, footnoteItemId, footnoteReferenceId } from "./footnoteIds";
import { UniqueIds } from "./slug";
import type { BlockNode, FootnoteItem, LinkTransform, ParseOptions, RootNode } from "./tree";
import { splitNormalized } from "../frontmatter";
import { normalizeNewlines } from "../text";

const identity: LinkTransform = (_written, sanitized) => sanitized;

export function parseMarkdown(text: string, options: ParseOptions = {}): RootNode {
  let source = normalizeNewlines(text);
  let frontmatter: string | undefined;
  if (options.frontmatter === true) {
    const split = splitNormalized(source);
    if (split.frontmatter !== null) {
      // The lines between the delimiters, without the last one's line feed.
      frontmatter = split.frontmatter.endsWith("\n") ? split.frontmatter.slice(0, -1) : split.frontmatter;
      source = split.body;
    }
  }
  const lines = source.split("\n");

  const { lines: body, definitions } = extractDefinitions(lines);
  const footnotes = new FootnoteRegistry(definitions.footnotes);
  const inlineContext: InlineContext = {
    definitions,
    transform: options.transformLink ?? identity,
    footnotes,
  };
  const headings: PendingHeading[] | null = options.headingIds === true ? [] : null;
  const blockContext: BlockContext = { inline: (run) => parseInline(run, inlineContext), headings };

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
  if (headings !== null) settleHeadingIds(headings, footnotes);

  return frontmatter === undefined ? { type: "root", children } : { type: "root", children, frontmatter };
}

/**
 * Gives headings their ids in document order once the footnotes are known: an id
 * that the footnote list uses is taken already, so such a heading gets a suffix.
 */
function settleHeadingIds(headings: readonly PendingHeading[], footnotes: FootnoteRegistry): void {
  const ids = new UniqueIds();
  if (footnotes.order.length > 0) ids.reserve(FOOTNOTE_LABEL_ID);
  for (const entry of footnotes.order) {
    const id = entry.definition.id;
    ids.reserve(footnoteItemId(id));
    for (let k = 1; k <= entry.count; k++) ids.reserve(footnoteReferenceId(id, k));
  }
  for (const heading of headings) heading.node.id = ids.claim(heading.slug);
}
