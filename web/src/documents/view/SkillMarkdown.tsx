// `SkillMarkdown`: the document view of a skill. Images are never loaded, links
// never navigate: a document link asks the panel to open that document, a fragment
// link scrolls inside the view, and everything else is shown as disabled. A failure
// while parsing or rendering shows a message in place of the view, never a blank page.

import { Fragment, useId, useMemo, useRef, type Key, type MouseEvent, type ReactElement } from "react";
import { resolveDocumentLink, type DocumentLink } from "../links";
import { parseMarkdown, viewLinkTransform } from "../markdown";
import { DocumentBoundary } from "./DocumentBoundary";
import { iconsIn, viewIcons } from "./icons";
import { MarkdownView, type AnchorProps, type ImageProps, type MarkdownComponents } from "./MarkdownView";

export interface SkillMarkdownProps {
  readonly markdown: string;
  readonly documents: readonly string[];
  readonly files: readonly string[] | null;
  readonly currentPath?: string;
  readonly onOpenDocument: (path: string) => void;
}

export function SkillMarkdown(props: SkillMarkdownProps) {
  const { markdown, documents, files, currentPath, onOpenDocument } = props;
  return (
    <DocumentBoundary inputs={[markdown, documents, files, currentPath, onOpenDocument]}>
      <DocumentView {...props} />
    </DocumentBoundary>
  );
}

function DocumentView({
  markdown,
  documents,
  files,
  currentPath = "SKILL.md",
  onOpenDocument,
}: SkillMarkdownProps) {
  const tree = useMemo(
    () => parseMarkdown(markdown, { frontmatter: true, headingIds: true, transformLink: viewLinkTransform }),
    [markdown],
  );
  const container = useRef<HTMLDivElement>(null);
  const scope = useId().replace(/[^A-Za-z0-9]/g, "");
  const resolve = useMemo(() => {
    // A document repeats its links; each target is resolved once.
    const resolved = new Map<string, DocumentLink>();
    return (target: string) => {
      let link = resolved.get(target);
      if (link === undefined) {
        link = resolveDocumentLink(currentPath, target, documents, files);
        resolved.set(target, link);
      }
      return link;
    };
  }, [currentPath, documents, files]);
  const icons = useMemo(
    () => viewIcons(scope, iconsIn(tree, (href) => resolve(href).kind === "external")),
    [scope, tree, resolve],
  );
  const { components, onClick } = useMemo(() => {
    const components: MarkdownComponents = {
      a: (props: AnchorProps, key: Key) => documentAnchor(props, key, resolve(props.href ?? ""), icons.externalLink),
      img: (props: ImageProps, key: Key) => blockedImage(props, key, icons.image),
    };
    // One handler for every link of the view: a link only has an href when it is a
    // document or a fragment (or an external address, which a click ignores).
    const onClick = (event: MouseEvent<HTMLDivElement>) => {
      const anchor = anchorOf(event);
      if (anchor === null) return;
      event.preventDefault();
      const href = anchor.getAttribute("href");
      if (href === null) return;
      const link = resolve(href);
      if (link.kind === "document") onOpenDocument(link.path);
      else if (link.kind === "fragment") scrollToId(container.current, link.id);
    };
    return { components, onClick };
  }, [resolve, onOpenDocument, icons]);

  return (
    <>
      {tree.frontmatter !== undefined && tree.frontmatter !== "" && (
        <details className="skill-markdown-frontmatter">
          <summary>Frontmatter</summary>
          <pre style={{ whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>{tree.frontmatter}</pre>
        </details>
      )}
      <div className="skill-markdown" ref={container} onClick={onClick} onAuxClick={preventLinkDefault}>
        {/* Below the panel's own headings: the title (h2) and its sections (h3). */}
        <MarkdownView tree={tree} components={components} headingOffset={2} />
        {icons.definitions}
      </div>
    </>
  );
}

function blockedImage({ src, alt }: ImageProps, key: Key, icon: ReactElement) {
  return (
    <span key={key} className="skill-markdown-image" title={src}>
      {icon} {alt.trim() === "" ? "Image" : alt}
    </span>
  );
}

const EXTERNAL_NOTE = "External links open outside Quenmarrow (not yet supported)";

function hrefFor(link: DocumentLink, written: string): string | undefined {
  switch (link.kind) {
    case "external":
      return /^(?:https?:\/\/|mailto:)/i.test(link.url) ? link.url : undefined;
    case "bundled":
    case "missing":
      return undefined;
    default:
      return written === "" ? undefined : written;
  }
}

// A document repeats its links, and each resolved link is kept: its tooltip is made once.
const tooltips = new WeakMap<DocumentLink, string>();

function tooltipFor(link: DocumentLink, ownTitle: string | undefined): string | undefined {
  if (link.kind === "document" || link.kind === "fragment") return ownTitle;
  let tooltip = tooltips.get(link);
  if (tooltip === undefined) {
    tooltip = resolvedTooltip(link);
    tooltips.set(link, tooltip);
  }
  return tooltip;
}

function resolvedTooltip(link: DocumentLink & { kind: "external" | "missing" | "bundled" }): string {
  switch (link.kind) {
    case "external":
      return link.url === "" ? EXTERNAL_NOTE : `${link.url} \u2014 ${EXTERNAL_NOTE}`;
    case "missing":
      return `${link.path} is not included in this skill`;
    case "bundled":
      return `${link.path} is a bundled file in this skill`;
  }
}

function scrollToId(container: HTMLElement | null, id: string): void {
  if (container === null) return;
  // Compared by value rather than through a selector built from document text.
  for (const element of container.querySelectorAll("[id]")) {
    if (element.id === id) {
      element.scrollIntoView({ block: "start" });
      return;
    }
  }
}

/** The link the event happened in, when it is one of the view's own. */
function anchorOf(event: MouseEvent<HTMLDivElement>): HTMLAnchorElement | null {
  const target = event.target instanceof Element ? event.target.closest("a") : null;
  return target !== null && event.currentTarget.contains(target) ? target : null;
}

function preventLinkDefault(event: MouseEvent<HTMLDivElement>): void {
  if (anchorOf(event) !== null) event.preventDefault();
}

const ownLinkOnly = (props: AnchorProps) =>
  props.id === undefined &&
  props.className === undefined &&
  props["aria-label"] === undefined &&
  props["aria-describedby"] === undefined &&
  props["data-footnote-ref"] === undefined &&
  props["data-footnote-backref"] === undefined;

function withoutLinkProps({ href: _href, title: _title, children: _children, ...rest }: AnchorProps) {
  return rest;
}

/** The link element of the view. Clicks are handled once, by the view's container. */
function documentAnchor(props: AnchorProps, key: Key, link: DocumentLink, externalIcon: ReactElement) {
  const disabled = link.kind === "external" || link.kind === "bundled" || link.kind === "missing";
  // Attribute texts rather than booleans: the same markup, without a conversion per link.
  const { href, title, children } = props;
  const linkHref = hrefFor(link, href ?? "");
  const tooltip = tooltipFor(link, title);
  // Only an external link holds more than its label; the others pass the label alone.
  const content =
    link.kind === "external" ? (
      <>
        {children}
        {externalIcon}
      </>
    ) : (
      children
    );
  // Most anchors are ordinary links with nothing but these props; copying the
  // rest of the props is for footnote links, so the others skip it.
  const anchor = ownLinkOnly(props) ? (
    <a key={key} href={linkHref} title={tooltip} aria-disabled={disabled ? "true" : undefined}>
      {content}
    </a>
  ) : (
    <a key={key} {...withoutLinkProps(props)} href={linkHref} title={tooltip} aria-disabled={disabled ? "true" : undefined}>
      {content}
    </a>
  );
  if (link.kind !== "missing") return anchor;
  return (
    <Fragment key={key}>
      {anchor}
      {NOT_INCLUDED}
    </Fragment>
  );
}

// The same for every missing link, so one element serves them all.
const NOT_INCLUDED = <span className="skill-missing-reference"> (not included)</span>;
