// The document tree that the markdown parser produces and the view renders.
// Plain data only: every text from the document stays a string value.

export interface TextNode { readonly type: "text"; readonly value: string }
export interface InlineCodeNode { readonly type: "inlineCode"; readonly value: string }
export interface SpanNode {
  readonly type: "strong" | "emphasis" | "strike";
  readonly children: readonly InlineNode[];
}
export interface LinkNode {
  readonly type: "link";
  readonly href: string;
  readonly title?: string;
  readonly children: readonly InlineNode[];
}
export interface ImageNode { readonly type: "image"; readonly src: string; readonly alt: string; readonly title?: string }
export interface BreakNode { readonly type: "break" }
export interface FootnoteReferenceNode {
  readonly type: "footnoteReference";
  readonly id: string;
  readonly number: number;
  readonly referenceIndex?: number;
}
export type InlineNode =
  | TextNode
  | InlineCodeNode
  | SpanNode
  | LinkNode
  | ImageNode
  | BreakNode
  | FootnoteReferenceNode;

export interface HeadingNode {
  readonly type: "heading";
  readonly depth: 1 | 2 | 3 | 4 | 5 | 6;
  readonly id?: string;
  readonly children: readonly InlineNode[];
}
export interface ParagraphNode { readonly type: "paragraph"; readonly children: readonly InlineNode[] }
export interface CodeNode {
  readonly type: "code";
  readonly value: string;
  readonly lang?: string;
  readonly meta?: string;
  readonly title?: string;
  readonly file?: string;
  readonly framework?: string;
  readonly highlightLines?: readonly number[];
}
export interface ListItemNode {
  readonly type: "listItem";
  readonly children: readonly BlockNode[];
  readonly checked?: boolean;
}
export interface ListNode {
  readonly type: "list";
  readonly ordered: boolean;
  readonly start?: number;
  readonly loose?: true;
  readonly items: readonly ListItemNode[];
}
export interface BlockquoteNode { readonly type: "blockquote"; readonly children: readonly BlockNode[] }
export type Alignment = "left" | "center" | "right" | null;
export interface TableCellNode { readonly type: "tableCell"; readonly children: readonly InlineNode[] }
export interface TableNode {
  readonly type: "table";
  readonly align: readonly Alignment[];
  readonly header: readonly TableCellNode[];
  readonly rows: readonly (readonly TableCellNode[])[];
}
export interface ThematicBreakNode { readonly type: "thematicBreak" }
export interface FootnoteItem {
  readonly id: string;
  readonly number: number;
  readonly children: readonly BlockNode[];
  readonly referenceCount?: number;
}
export interface FootnotesNode { readonly type: "footnotes"; readonly items: readonly FootnoteItem[] }

export type BlockNode =
  | HeadingNode
  | ParagraphNode
  | CodeNode
  | ListNode
  | BlockquoteNode
  | TableNode
  | ThematicBreakNode
  | FootnotesNode;

export interface RootNode {
  readonly type: "root";
  readonly children: readonly BlockNode[];
  readonly frontmatter?: string;
}

/** Given the written destination and its sanitised form, the href a link gets. */
export type LinkTransform = (written: string, sanitized: string) => string;

export interface ParseOptions {
  readonly frontmatter?: boolean;
  readonly headingIds?: boolean;
  readonly transformLink?: LinkTransform;
}
