// Plain text of inline content (text, code and image alt, recursively) and the
// test for a link inside a label. Both walk with an explicit stack.

import type { InlineNode } from "./tree";

export function plainText(nodes: readonly InlineNode[]): string {
  const parts: string[] = [];
  const stack: InlineNode[] = [...nodes].reverse();
  while (stack.length > 0) {
    const node = stack.pop()!;
    switch (node.type) {
      case "text":
      case "inlineCode":
        parts.push(node.value);
        break;
      case "image":
        parts.push(node.alt);
        break;
      case "strong":
      case "emphasis":
      case "strike":
      case "link":
        for (let i = node.children.length - 1; i >= 0; i--) stack.push(node.children[i]);
        break;
      default:
        break;
    }
  }
  return parts.join("");
}

export function containsLink(nodes: readonly InlineNode[]): boolean {
  const stack: InlineNode[] = [...nodes];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.type === "link") return true;
    if (node.type === "strong" || node.type === "emphasis" || node.type === "strike") {
      // One at a time: a label may hold more children than a call takes arguments.
      for (const child of node.children) stack.push(child);
    }
  }
  return false;
}
