// Test-only page: the skill-document view and its two sections without the app
// shell. Specs call `window.documents.show(input)` to render given inputs and
// read `window.documents.opened` for the documents a click asked to open.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { DeclaredDetails, FormatCompatibility, SkillMarkdown } from "../../../src/documents";
import type { SkillEntrypoint } from "../../../src/documents/types";

export interface DocumentsInput {
  markdown: string;
  documents?: string[];
  files?: string[] | null;
  currentPath?: string;
  entrypoint?: SkillEntrypoint;
  revisionLabel?: string;
  librarySlug?: string | null;
}

const opened: string[] = [];
const container = document.getElementById("root");
const root = container ? createRoot(container) : null;

function show(input: DocumentsInput): void {
  const entrypoint = input.entrypoint ?? { status: "ready", markdown: input.markdown };
  const files = input.files === undefined ? ["SKILL.md"] : input.files;
  flushSync(() =>
    root?.render(
      <main>
        <DeclaredDetails entrypoint={entrypoint} />
        <FormatCompatibility
          entrypoint={entrypoint}
          files={files}
          revisionLabel={input.revisionLabel ?? "0123456789ab (current)"}
          librarySlug={input.librarySlug}
        />
        <SkillMarkdown
          markdown={input.markdown}
          documents={input.documents ?? ["SKILL.md"]}
          files={files}
          currentPath={input.currentPath}
          onOpenDocument={(path) => opened.push(path)}
        />
      </main>,
    ),
  );
}

Object.assign(window, { documents: { show, opened } });
container?.setAttribute("data-ready", "true");
