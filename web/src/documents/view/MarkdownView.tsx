// `MarkdownView`: renders a parsed document tree as React elements. Every text of
// the document is passed as a child string, never as markup; the elements used for
// links and images can be replaced by the caller. A long document has many nodes,
// so a lone text child is passed as a string and links render without components.

import { Fragment, type CSSProperties, type Key, type ReactNode } from "react";
import { FOOTNOTE_LABEL_ID, footnoteItemId, footnoteReferenceId } from "../markdown";
import type { BlockNode, FootnotesNode, InlineNode, ListNode, RootNode } from "../markdown";

export interface AnchorProps {
  readonly href?: string;
  readonly title?: string;
  readonly id?: string;
  readonly className?: string;
  readonly "aria-label"?: string;
  readonly "aria-describedby"?: string;
  readonly "data-footnote-ref"?: "true";
  readonly "data-footnote-backref"?: "true";
  readonly children?: ReactNode;
}

export interface ImageProps {
  readonly src: string;
  readonly alt: string;
  readonly title?: string;
}

/**
 * Renders a link or an image in place of the default element. It is called as a
 * plain function (so it must not use hooks) and puts `key` on what it returns.
 */
export type ElementRenderer<P> = (props: P, key: Key) => ReactNode;

export interface MarkdownComponents {
  readonly a?: ElementRenderer<AnchorProps>;
  readonly img?: ElementRenderer<ImageProps>;
}

const defaultAnchor: ElementRenderer<AnchorProps> = (props, key) => <a key={key} {...props} />;
const defaultImage: ElementRenderer<ImageProps> = (props, key) => <img key={key} {...props} />;

const visuallyHidden: CSSProperties = {
  position: "absolute",
  width: 1,
  height: 1,
  padding: 0,
  margin: -1,
  overflow: "hidden",
  clip: "rect(0, 0, 0, 0)",
  whiteSpace: "nowrap",
  border: 0,
};

interface Renderers {
  readonly a: ElementRenderer<AnchorProps>;
  readonly img: ElementRenderer<ImageProps>;
  readonly headingOffset: number;
}

/** The element of a heading `depth` deep, moved down by `offset` levels; past level six the level is stated. */
function headingTag(depth: number, offset: number): { Tag: "h1" | "h2" | "h3" | "h4" | "h5" | "h6"; level?: number } {
  const level = depth + offset;
  if (level <= 6) return { Tag: `h${level}` as "h1" };
  return { Tag: "h6", level };
}

/**
 * `headingOffset` moves every heading of the document down that many levels, so
 * a document shown under a page's own headings (a panel's h2) does not outrank them.
 */
export function MarkdownView({
  tree,
  components,
  headingOffset = 0,
}: {
  tree: RootNode;
  components?: MarkdownComponents;
  headingOffset?: number;
}) {
  const renderers: Renderers = { a: components?.a ?? defaultAnchor, img: components?.img ?? defaultImage, headingOffset };
  return <>{inRuns(tree.children, (node, n) => block(node, n, renderers))}</>;
}

const RUN = 64;

type RunRenderer<T> = (item: T, index: number) => ReactNode;

/**
 * A long list is handed to React in runs, each built when React reaches it, so
 * the elements of one run are garbage before the next is built.
 */
function inRuns<T>(items: readonly T[], render: RunRenderer<T>): ReactNode[] {
  if (items.length <= RUN) return items.map(render);
  const runs: ReactNode[] = [];
  for (let start = 0; start < items.length; start += RUN) {
    runs.push(<Run key={start} items={items as readonly unknown[]} start={start} render={render as RunRenderer<unknown>} />);
  }
  return runs;
}

function Run({ items, start, render }: { items: readonly unknown[]; start: number; render: RunRenderer<unknown> }) {
  const end = Math.min(items.length, start + RUN);
  const out: ReactNode[] = [];
  for (let n = start; n < end; n++) out.push(render(items[n], n));
  return <>{out}</>;
}

function blocks(nodes: readonly BlockNode[], r: Renderers): ReactNode[] {
  return nodes.map((node, key) => block(node, key, r));
}

function inlines(nodes: readonly InlineNode[], r: Renderers): ReactNode {
  // A lone child is passed without an array, which React walks at a cost.
  if (nodes.length === 1) return inline(nodes[0], 0, r);
  return nodes.map((node, key) => inline(node, key, r));
}

function block(node: BlockNode, key: number, r: Renderers): ReactNode {
  switch (node.type) {
    case "heading": {
      const { Tag, level } = headingTag(node.depth, r.headingOffset);
      return (
        <Tag key={key} id={node.id} role={level === undefined ? undefined : "heading"} aria-level={level}>
          {inlines(node.children, r)}
        </Tag>
      );
    }
    case "paragraph":
      return <p key={key}>{inlines(node.children, r)}</p>;
    case "code": {
      const lang = node.lang ?? "plaintext";
      const pre = (
        <pre
          key={node.title === undefined ? key : undefined}
          className="tm-code"
          data-lang={lang}
          data-meta={node.meta}
          data-code-title={node.title}
          data-filename={node.file}
          data-framework={node.framework}
          data-highlight-lines={node.highlightLines?.join(",")}
        >
          <code className={languageClass(lang)}>{node.value}</code>
        </pre>
      );
      if (node.title === undefined) return pre;
      return (
        <figure key={key} className="tm-code-frame" data-lang={lang}>
          <figcaption>{node.title}</figcaption>
          {pre}
        </figure>
      );
    }
    case "list":
      return list(node, key, r);
    case "blockquote":
      return <blockquote key={key}>{blocks(node.children, r)}</blockquote>;
    case "table":
      return (
        <table key={key}>
          <thead>
            <tr>
              {node.header.map((cell, column) => (
                <th key={column} style={alignment(node.align[column])}>
                  {inlines(cell.children, r)}
                </th>
              ))}
            </tr>
          </thead>
          {node.rows.length > 0 && (
            <tbody>
              {node.rows.map((row, index) => (
                <tr key={index}>
                  {row.map((cell, column) => (
                    <td key={column} style={alignment(node.align[column])}>
                      {inlines(cell.children, r)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          )}
        </table>
      );
    case "thematicBreak":
      return <hr key={key} />;
    case "footnotes":
      return footnotes(node, key, r);
  }
}

// A document names few languages; each class name is made once.
const languageClasses = new Map<string, string>();

function languageClass(lang: string): string {
  let name = languageClasses.get(lang);
  if (name === undefined) {
    name = `language-${lang}`;
    if (languageClasses.size < 256) languageClasses.set(lang, name);
  }
  return name;
}

// One style object per alignment, shared by every cell.
const ALIGNED: Readonly<Record<"left" | "center" | "right", CSSProperties>> = {
  left: { textAlign: "left" },
  center: { textAlign: "center" },
  right: { textAlign: "right" },
};

function alignment(align: "left" | "center" | "right" | null | undefined): CSSProperties | undefined {
  return align ? ALIGNED[align] : undefined;
}

// A task item's box and the space after it; one of two, shared by every task item.
const CHECKED_BOX = (
  <>
    <input type="checkbox" checked disabled readOnly />{" "}
  </>
);
const OPEN_BOX = (
  <>
    <input type="checkbox" checked={false} disabled readOnly />{" "}
  </>
);

function list(node: ListNode, key: number, r: Renderers): ReactNode {
  const items = node.items.map((item, index) => {
    const box = item.checked === undefined ? null : item.checked ? CHECKED_BOX : OPEN_BOX;
    const children = item.children;
    if (node.loose) {
      const [first, ...rest] = children;
      if (first?.type === "paragraph") {
        return (
          <li key={index}>
            <p>
              {box}
              {inlines(first.children, r)}
            </p>
            {blocks(rest, r)}
          </li>
        );
      }
      return (
        <li key={index}>
          {box}
          {blocks(children, r)}
        </li>
      );
    }
    // Tight: the content of paragraphs stands directly in the item.
    if (box === null && children.length === 1 && children[0].type === "paragraph") {
      return <li key={index}>{inlines(children[0].children, r)}</li>;
    }
    return (
      <li key={index}>
        {box}
        {children.length === 1 && children[0].type === "paragraph"
          ? inlines(children[0].children, r)
          : children.map((child, n) =>
              child.type === "paragraph" ? <Fragment key={n}>{inlines(child.children, r)}</Fragment> : block(child, n, r),
            )}
      </li>
    );
  });
  if (!node.ordered) return <ul key={key}>{items}</ul>;
  return (
    <ol key={key} start={node.start !== undefined && node.start !== 1 ? node.start : undefined}>
      {items}
    </ol>
  );
}

function footnotes(node: FootnotesNode, key: number, r: Renderers): ReactNode {
  const { Tag, level } = headingTag(2, r.headingOffset);
  return (
    <section key={key} className="footnotes" data-footnotes>
      <Tag
        className="sr-only"
        id={FOOTNOTE_LABEL_ID}
        style={visuallyHidden}
        role={level === undefined ? undefined : "heading"}
        aria-level={level}
      >
        Footnotes
      </Tag>
      <ol>
        {inRuns(node.items, (item) => {
          const count = item.referenceCount ?? 1;
          const backLinks: ReactNode[] = [];
          for (let k = 1; k <= count; k++) {
            const suffix = k === 1 ? "" : `-${k}`;
            backLinks.push(
              " ",
              r.a(
                {
                  href: `#${footnoteReferenceId(item.id, k)}`,
                  className: "data-footnote-backref",
                  "data-footnote-backref": "true",
                  "aria-label": `Back to reference ${item.number}${suffix}`,
                  children: "↩",
                },
                k,
              ),
            );
          }
          const last = item.children[item.children.length - 1];
          const body =
            item.children.length === 1 && last.type === "paragraph" ? (
              // The usual footnote, one paragraph: no list of the blocks before it.
              <p>
                {inlines(last.children, r)}
                {backLinks}
              </p>
            ) : last?.type === "paragraph" ? (
              <>
                {blocks(item.children.slice(0, -1), r)}
                <p>
                  {inlines(last.children, r)}
                  {backLinks}
                </p>
              </>
            ) : (
              <>
                {blocks(item.children, r)}
                <p>{backLinks}</p>
              </>
            );
          return (
            <li key={item.id} id={footnoteItemId(item.id)}>
              {body}
            </li>
          );
        })}
      </ol>
    </section>
  );
}

function inline(node: InlineNode, key: number, r: Renderers): ReactNode {
  switch (node.type) {
    case "text":
      return node.value;
    case "inlineCode":
      return <code key={key}>{node.value}</code>;
    case "strong":
      return <strong key={key}>{inlines(node.children, r)}</strong>;
    case "emphasis":
      return <em key={key}>{inlines(node.children, r)}</em>;
    case "strike":
      return <del key={key}>{inlines(node.children, r)}</del>;
    case "link":
      return r.a({ href: node.href, title: node.title, children: inlines(node.children, r) }, key);
    case "image":
      return r.img({ src: node.src, alt: node.alt, title: node.title }, key);
    case "break":
      return <br key={key} />;
    case "footnoteReference":
      return (
        <sup key={key}>
          {r.a(
            {
              href: `#${footnoteItemId(node.id)}`,
              id: footnoteReferenceId(node.id, node.referenceIndex),
              "data-footnote-ref": "true",
              "aria-describedby": FOOTNOTE_LABEL_ID,
              children: String(node.number),
            },
            0,
          )}
        </sup>
      );
  }
}
