// The document viewer: one skill revision's documents, its declared details
// and format assessment. The panel keys it by organization, local id and the
// revision asked for, so any change of those starts a fresh viewer; answers for
// a viewer that has moved on are dropped.
import { useEffect, useState } from "react";
import { useShellStore } from "../shell/useShell";
import { DeclaredDetails, FormatCompatibility, SkillMarkdown } from "../../documents";
import type { SkillDocument, SkillEntrypoint } from "../../records";
import { Alert, Button, Spinner } from "../../ui";
import { isEarlierRevision, revisionLabel, revisionNote } from "./model";

type Load = { kind: "loading" } | { kind: "ready"; document: SkillDocument } | { kind: "error"; message: string };

interface Snapshot {
  key: string;
  entrypoint: SkillEntrypoint;
  files: readonly string[];
}

const snapshotKey = (document: SkillDocument) => `${document.source}:${document.contentHash}`;
const blankFailure = "The document could not be loaded.";

function failureMessage(error: unknown): string {
  const message = typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === "string" && message.trim() !== "" ? message : blankFailure;
}

export interface DocumentViewerProps {
  localId: string;
  /** The revision shown when the viewer starts; none is the current one. */
  revision: string | null;
  /** The cloud slug, for the assessment of stored revisions. */
  librarySlug: string | null;
}

export function DocumentViewer({ localId, revision, librarySlug }: DocumentViewerProps) {
  const store = useShellStore();
  const [requested, setRequested] = useState<{ revision: string | null; path: string | null }>({ revision, path: null });
  const [reload, setReload] = useState(0);
  const [load, setLoad] = useState<Load>({ kind: "loading" });
  const [last, setLast] = useState<SkillDocument | null>(null);
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);

  useEffect(() => {
    let current = true;
    setLoad({ kind: "loading" });
    store.api
      .readSkillDocument(localId, { contentHash: requested.revision, path: requested.path })
      .then(
        (document) => {
          if (!current) return;
          // Opening another file of a stored revision stays on that revision.
          if (document.source === "revision")
            setRequested((now) => (now.revision === document.contentHash ? now : { ...now, revision: document.contentHash }));
          setLast(document);
          const key = snapshotKey(document);
          setSnapshot((now) => (now?.key === key ? now : { key, entrypoint: document.entrypoint, files: document.files }));
          setLoad({ kind: "ready", document });
        },
        (error: unknown) => current && setLoad({ kind: "error", message: failureMessage(error) }),
      );
    return () => {
      current = false;
    };
    // The revision follows the answers; only a new path or a reload asks again.
  }, [store, localId, requested.path, reload]);

  const open = (path: string) => setRequested((now) => ({ ...now, path }));
  const backToCurrent = () => {
    setRequested({ revision: null, path: null });
    setLast(null);
    setReload((n) => n + 1);
    store.callbacks.viewRevision(null);
  };

  return (
    <section className="qm-viewer" aria-label="Skill document">
      {last && isEarlierRevision(last) && (
        <div className="qm-viewer-note">
          <span>{revisionNote(last)}</span>
          <Button size="sm" onPress={backToCurrent}>
            Back to current
          </Button>
        </div>
      )}
      {last && last.documents.length > 1 && (
        <nav className="qm-viewer-files" aria-label="Skill files">
          <span className="qm-viewer-caption">{last.documents.length} files</span>
          <ul>
            {last.documents.map((path) => (
              <li key={path}>
                <Button
                  variant="ghost"
                  size="sm"
                  aria-current={path === last.path ? "page" : undefined}
                  onPress={() => open(path)}
                >
                  {path}
                </Button>
              </li>
            ))}
          </ul>
        </nav>
      )}
      {load.kind === "loading" && (
        <p className="qm-viewer-loading">
          <Spinner /> Loading the skill…
        </p>
      )}
      {load.kind === "error" && (
        <Alert
          tone="destructive"
          title="Could not load the skill"
          action={
            <Button size="sm" onPress={() => setReload((n) => n + 1)}>
              Try again
            </Button>
          }
        >
          {load.message}
        </Alert>
      )}
      {load.kind === "ready" && snapshot && (
        <Ready
          document={load.document}
          snapshot={snapshot}
          librarySlug={load.document.source === "revision" ? librarySlug : null}
          onRefresh={() => setReload((n) => n + 1)}
          onOpen={open}
        />
      )}
    </section>
  );
}

function Ready({
  document,
  snapshot,
  librarySlug,
  onRefresh,
  onOpen,
}: {
  document: SkillDocument;
  snapshot: Snapshot;
  librarySlug: string | null;
  onRefresh: () => void;
  onOpen: (path: string) => void;
}) {
  const own = snapshot.key === snapshotKey(document);
  return (
    <>
      <DeclaredDetails entrypoint={snapshot.entrypoint} />
      <FormatCompatibility
        entrypoint={snapshot.entrypoint}
        files={snapshot.files}
        revisionLabel={revisionLabel(document)}
        librarySlug={librarySlug}
      />
      <div className="qm-viewer-actions">
        <Button size="sm" icon="refresh" onPress={onRefresh}>
          Refresh details
        </Button>
      </div>
      <SkillMarkdown
        markdown={document.markdown}
        documents={document.documents}
        files={own ? snapshot.files : document.files}
        currentPath={document.path}
        onOpenDocument={onOpen}
      />
    </>
  );
}
