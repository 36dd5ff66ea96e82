// `SkillMarkdown`: the document view of a skill. Images are never loaded, links
// never navigate: a document link asks the panel to open that document, a fragment
// link scrolls inside the view, and everything else is shown as disabled. A failure
// while parsing or rendering shows a message in place of the view, never a blank page.

import { useMemo, useRef, type MouseEvent, type RefObject } from "react";
import { resolveDocumentLink, type DocumentLink } from "../links";
import { parseMarkdown, viewLinkTransform } from "../markdown";
import { DocumentBoundary } from "./DocumentBoundary";
import { ExternalLinkIcon, ImageIcon } from "./icons";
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
  const components = useMemo<MarkdownComponents>(
    () => ({
      a: (props: AnchorProps) => (
        <DocumentAnchor
          {...props}
          link={resolveDocumentLink(currentPath, props.href ?? "", documents, files)}
          onOpenDocument={onOpenDocument}
          container={container}
        />
      ),
      img: BlockedImage,
    }),
    [currentPath, documents, files, onOpenDocument],
  );

  return (
    <>
      {tree.frontmatter !== undefined && tree.frontmatter !== "" && (
        <details className="skill-markdown-frontmatter">
          <summary>Frontmatter</summary>
          <pre style={{ whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>{tree.frontmatter}</pre>
        </details>
      )}
      <div className="skill-markdown" ref={container}>
        <MarkdownView tree={tree} components={components} />
      </div>
    </>
  );
}

function BlockedImage({ src, alt }: ImageProps) {
  return (
    <span className="skill-markdown-image" title={src}>
      <ImageIcon /> {alt.trim() === "" ? "Image" : alt}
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

function tooltipFor(link: DocumentLink, ownTitle: string | undefined): string | undefined {
  switch (link.kind) {
    case "external":
      return link.url === "" ? EXTERNAL_NOTE : `${link.url} \u2014 ${EXTERNAL_NOTE}`;
    case "missing":
      return `${link.path} is not included in this skill`;
    case "bundled":
      return `${link.path} is a bundled file in this skill`;
    default:
      return ownTitle;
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

interface DocumentAnchorProps extends AnchorProps {
  readonly link: DocumentLink;
  readonly onOpenDocument: (path: string) => void;
  readonly container: RefObject<HTMLDivElement | null>;
}

function DocumentAnchor({ link, onOpenDocument, container, href, title, children, ...rest }: DocumentAnchorProps) {
  const disabled = link.kind === "external" || link.kind === "bundled" || link.kind === "missing";
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    if (link.kind === "document") onOpenDocument(link.path);
    else if (link.kind === "fragment") scrollToId(container.current, link.id);
  };
  const stop = (event: MouseEvent<HTMLAnchorElement>) => event.preventDefault();
  return (
    <>
      <a
        {...rest}
        href={hrefFor(link, href ?? "")}
        title={tooltipFor(link, title)}
        aria-disabled={disabled ? true : undefined}
        onClick={onClick}
        onAuxClick={stop}
      >
        {children}
        {link.kind === "external" && <ExternalLinkIcon />}
      </a>
      {link.kind === "missing" && <span className="skill-missing-reference"> (not included)</span>}
    </>
  );
}
