// Inline icons for the document view. Drawn in place, so showing them never
// requests anything. A long document shows many of them, so each view holds one
// definition of every icon and each place that shows one draws it by reference.
import type { CSSProperties, ReactElement } from "react";
import "./documentView.css";
import type { BlockNode, InlineNode, RootNode } from "../markdown";

export interface ViewIcons {
  readonly image: ReactElement;
  readonly externalLink: ReactElement;
  /** The definitions of the icons the view shows; rendered once in it, none when it shows none. */
  readonly definitions: ReactElement | null;
}

type IconName = "image" | "externalLink";

const PATHS = {
  image:
    "M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zM7 9a2 2 0 1 0 4 0a2 2 0 1 0-4 0M21 15l-3.1-3.1a2 2 0 0 0-2.8 0L6 21",
  externalLink: "M15 3h6v6M10 14 21 3M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6",
} as const;

// Takes no room and is never read out.
const hidden: CSSProperties = { position: "absolute", width: 0, height: 0, overflow: "hidden" };

/**
 * The icons of one view. `scope` makes the ids unique on the page; the
 * upper-case start keeps them apart from heading and footnote ids, which are lower case.
 */
export function viewIcons(scope: string, used: ReadonlySet<IconName>): ViewIcons {
  const id = (name: IconName) => `SkillMarkdownIcon-${scope}-${name}`;
  // As few attributes as possible, each written as the text it becomes: a long
  // document shows thousands. The size comes from the view's style sheet, and
  // no focusable, which the web views that show this never read.
  const icon = (name: IconName) => (
    <svg aria-hidden="true" className="skill-markdown-icon">
      <use href={`#${id(name)}`} />
    </svg>
  );
  const definitions = used.size === 0 ? null : (
    <svg aria-hidden="true" focusable="false" style={hidden}>
      {[...used].map((name) => (
        <symbol
          key={name}
          id={id(name)}
          viewBox="0 0 24 24"
          fill="none"
          stroke="currentColor"
          strokeWidth="2"
          strokeLinecap="round"
          strokeLinejoin="round"
        >
          <path d={PATHS[name]} />
        </symbol>
      ))}
    </svg>
  );
  return { image: icon("image"), externalLink: icon("externalLink"), definitions };
}

/** The icons a document shows: images, and links that `isExternal` names. */
export function iconsIn(tree: RootNode, isExternal: (href: string) => boolean): Set<IconName> {
  const used = new Set<IconName>();
  // A stack rather than recursion: nesting depth is the document's to choose.
  const blocks: BlockNode[] = [...tree.children];
  const inlines: InlineNode[] = [];
  // One node at a time: a run may hold more children than a call takes arguments.
  const push = <T,>(stack: T[], nodes: readonly T[]) => {
    for (const node of nodes) stack.push(node);
  };
  while ((blocks.length > 0 || inlines.length > 0) && used.size < 2) {
    const node = inlines.pop();
    if (node !== undefined) {
      if (node.type === "image") used.add("image");
      else if (node.type === "link") {
        if (isExternal(node.href)) used.add("externalLink");
        push(inlines, node.children);
      } else if (node.type === "strong" || node.type === "emphasis" || node.type === "strike") push(inlines, node.children);
      continue;
    }
    const block = blocks.pop()!;
    switch (block.type) {
      case "heading":
      case "paragraph":
        push(inlines, block.children);
        break;
      case "blockquote":
        push(blocks, block.children);
        break;
      case "list":
        for (const item of block.items) push(blocks, item.children);
        break;
      case "table":
        for (const cell of block.header) push(inlines, cell.children);
        for (const row of block.rows) for (const cell of row) push(inlines, cell.children);
        break;
      case "footnotes":
        for (const item of block.items) push(blocks, item.children);
        break;
    }
  }
  return used;
}
