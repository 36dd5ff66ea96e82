// Finds the files that SKILL.md links to (Markdown links and images in prose) and
// classifies each target: ignored, invalid, absolute, or a path relative to the
// skill. The tree walk uses an explicit stack.

import { parseMarkdown, referenceLinkTransform } from "../markdown";
import type { BlockNode, InlineNode } from "../markdown";
import { SCHEME } from "../markdown/url";
import { resolveSegments, withoutFragmentAndQuery } from "../paths";
import { blankOutNonProse } from "./prose";

export function collectReferences(body: string): string[] {
  const tree = parseMarkdown(blankOutNonProse(body), { transformLink: referenceLinkTransform });
  const targets: string[] = [];
  const stack: Array<BlockNode | InlineNode> = [...tree.children].reverse();
  const pushAll = (nodes: ReadonlyArray<BlockNode | InlineNode>) => {
    for (let i = nodes.length - 1; i >= 0; i--) stack.push(nodes[i]);
  };
  while (stack.length > 0) {
    const node = stack.pop()!;
    switch (node.type) {
      case "link":
        targets.push(node.href);
        pushAll(node.children);
        break;
      case "image":
        targets.push(node.src);
        break;
      case "heading":
      case "paragraph":
      case "strong":
      case "emphasis":
      case "strike":
      case "blockquote":
        pushAll((node as { children: ReadonlyArray<BlockNode | InlineNode> }).children);
        break;
      case "list":
        for (let i = node.items.length - 1; i >= 0; i--) pushAll([...node.items[i].children]);
        break;
      case "table":
        for (let r = node.rows.length - 1; r >= 0; r--) {
          for (let c = node.rows[r].length - 1; c >= 0; c--) pushAll(node.rows[r][c].children);
        }
        for (let c = node.header.length - 1; c >= 0; c--) pushAll(node.header[c].children);
        break;
      case "footnotes":
        for (let i = node.items.length - 1; i >= 0; i--) pushAll(node.items[i].children);
        break;
      default:
        // Code blocks, code spans, breaks and footnote references hold no targets.
        break;
    }
  }
  return targets;
}

export type ClassifiedReference =
  | { readonly kind: "ignored" }
  | { readonly kind: "invalid"; readonly reason: string }
  | { readonly kind: "absolute"; readonly path: string }
  | { readonly kind: "relative"; readonly path: string };

const IGNORED: ClassifiedReference = { kind: "ignored" };

export function classifyReference(target: string): ClassifiedReference {
  const trimmed = target.trim();
  if (trimmed === "" || trimmed.startsWith("#") || trimmed.startsWith("//") || SCHEME.test(trimmed)) return IGNORED;
  const cut = withoutFragmentAndQuery(trimmed);
  if (cut === "") return IGNORED;
  let decoded: string;
  try {
    decoded = decodeURIComponent(cut);
  } catch {
    return { kind: "invalid", reason: "its path cannot be decoded" };
  }
  if (decoded.startsWith("/")) return { kind: "absolute", path: decoded };
  if (decoded.includes("\\")) {
    return { kind: "invalid", reason: "it uses backslashes; bundled references use forward slashes" };
  }
  const path = resolveSegments([], decoded);
  if (path === null) return { kind: "invalid", reason: "it points outside the skill" };
  return path === "" ? IGNORED : { kind: "relative", path };
}
