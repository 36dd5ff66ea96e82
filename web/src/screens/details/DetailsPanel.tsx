// The skill details panel at the right of the shell: header and trail, the
// slug with "Copy", the primary action by sync state, the notices and upload
// banner, then the document viewer (or the editor) and the facts.
import { useEffect, useRef, useState } from "react";
import type { SkillDetail, SkillSummary } from "../../records";
import { Button, Icon, IconButton, Spinner } from "../../ui";
import { syncStateOf, type SyncState } from "../library";
import { localIdOf } from "../shell/derived";
import { slots } from "../shell/slots";
import type { ShellState } from "../shell/state";
import { useDerived, useShellState, useShellStore } from "../shell/useShell";
import { DocumentViewer } from "./DocumentViewer";
import { Facts } from "./Facts";
import { currentRevisionHash, noticeOf, trailOf } from "./model";
import { UploadBanner } from "./UploadBanner";
import "./details.css";

/** The detail when it belongs to this skill: same local id and, for a cloud skill, the same organization. */
export function detailOf(skill: SkillSummary, detail: SkillDetail | null): SkillDetail | null {
  const localId = localIdOf(skill);
  if (!detail || localId === null || detail.skill.id !== localId) return null;
  if (skill.cloud && detail.skill.cloud?.organizationId !== skill.cloud.organizationId) return null;
  return detail;
}

export function DetailsPanel() {
  const state = useShellState();
  const derived = useDerived();
  const skill = derived.selectedSkill;
  if (!skill) return null;
  return <Panel key={`${state.selection?.source}:${skill.id}`} skill={skill} state={state} libraryReady={derived.libraryReady} />;
}

function Panel({ skill, state, libraryReady }: { skill: SkillSummary; state: ShellState; libraryReady: boolean }) {
  const store = useShellStore();
  const catalog = state.selection?.source === "cloud" ? state.cloudLibrary : state.localState;
  const localId = localIdOf(skill);
  const detail = detailOf(skill, state.skillDetail);
  const syncState = syncStateOf(skill, state.downloading);
  const editing = state.metadataEditorOpen;
  const trail = trailOf(skill, catalog);
  const slug = skill.cloud?.slug ?? null;
  const current = currentRevisionHash(skill, state.skillDetail, state.localState?.skills ?? []);
  const shown = state.viewedRevision ?? current;
  const notice = noticeOf(skill, syncState);

  return (
    <aside className="qm-right-panel qm-details" aria-label="Skill details">
      {/* Shown only while the panel lies over the list (a narrow window). */}
      <Button size="sm" variant="ghost" icon="chevron-left" className="qm-panel-back" onPress={() => store.closeDetails()}>
        Back to the list
      </Button>
      <header className="qm-details-header">
        <div className="qm-details-heading">
          <span className="qm-details-caption">Library details</span>
          {trail !== "" && (
            <span className="qm-details-trail" dir="auto">
              {trail}
            </span>
          )}
          <h2 className="qm-details-title" dir="auto">
            {skill.title}
          </h2>
          <p className="qm-details-description" dir="auto">
            {skill.metadataStatus === "required"
              ? "Add a name, publisher and description so this skill can be organised."
              : (skill.description ?? "No description.")}
          </p>
        </div>
        {!editing && <IconButton icon="x" label="Close skill details" onPress={() => store.closeDetails()} />}
      </header>
      {!editing && (
        <>
          <div className="qm-details-actions">
            {slug !== null && <SlugCopy slug={slug} />}
            <div className="qm-details-primary">
              <slots.CollectionsMenu skill={skill} />
              <PrimaryAction
                skill={skill}
                syncState={syncState}
                localId={localId}
                libraryReady={libraryReady}
                detailLoaded={detail !== null}
              />
            </div>
          </div>
          {notice && (
            <div className={`qm-details-line qm-tone-${notice.tone}`} role="status">
              <span>{notice.text}</span>
              {notice.action === "unpin" && localId && (
                <Button size="sm" onPress={() => void store.callbacks.unpinCloudRevision(localId)}>
                  Stop pinning
                </Button>
              )}
              {notice.action === "review" && (
                <Button size="sm" onPress={() => void store.openReview()}>
                  Open Review
                </Button>
              )}
            </div>
          )}
          <UploadBanner key={skill.id} skill={skill} localId={localId} />
        </>
      )}
      <div className="qm-details-body">
        {editing ? (
          <slots.MetadataEditor />
        ) : localId !== null && libraryReady ? (
          <DocumentViewer
            key={`${skill.cloud?.organizationId ?? ""}|${localId}|${shown ?? ""}`}
            localId={localId}
            revision={shown}
            librarySlug={slug}
          />
        ) : (
          <p className="qm-details-note">
            {syncState === "downloading"
              ? "Downloading and verifying the skill files…"
              : "This skill is in your cloud library. Download it to read every file and copy it into your agents."}
          </p>
        )}
        {!editing && <Facts skill={skill} localId={localId} catalog={catalog} detail={detail} projects={state.projects} />}
      </div>
    </aside>
  );
}

function SlugCopy({ slug }: { slug: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(`/${slug}`);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 2000);
  };
  return (
    <div className="qm-details-slug">
      <span className="qm-details-caption">Catalog slug</span>
      <code>/{slug}</code>
      <Button size="sm" variant="ghost" icon={copied ? "check" : "copy"} onPress={() => void copy()}>
        {copied ? "Copied" : "Copy"}
      </Button>
    </div>
  );
}

interface PrimaryActionProps {
  skill: SkillSummary;
  syncState: SyncState;
  localId: string | null;
  libraryReady: boolean;
  detailLoaded: boolean;
}

function PrimaryAction({ skill, syncState, localId, libraryReady, detailLoaded }: PrimaryActionProps) {
  const store = useShellStore();
  const { callbacks } = store;
  const place = (
    <Button size="sm" isDisabled={!libraryReady} onPress={() => callbacks.openPlacement()}>
      Place in…
    </Button>
  );
  const cloudId = skill.cloud?.cloudSkillId ?? "";
  switch (syncState) {
    case "cloud_only":
      return (
        <Button size="sm" variant="primary" icon="download" onPress={() => void callbacks.downloadCloudSkills([cloudId])}>
          Download
        </Button>
      );
    case "downloading":
      return (
        <span className="qm-details-progress">
          <Spinner /> Downloading…
        </span>
      );
    case "downloaded":
      return (
        <>
          <span className="qm-details-progress">
            <Icon name="check" /> Downloaded
          </span>
          {place}
        </>
      );
    case "update_available":
      return (
        <>
          {skill.cloud?.pinnedRevisionId != null ? (
            <Button
              size="sm"
              variant="primary"
              onPress={() => void store.openReview((item) => item.kind === "update_review" && item.skillId === localId)}
            >
              Review update
            </Button>
          ) : (
            <Button size="sm" variant="primary" icon="arrow-up-circle" onPress={() => void callbacks.updateCloudSkills([cloudId])}>
              Update
            </Button>
          )}
          {place}
        </>
      );
    case "updating":
      return (
        <>
          <span className="qm-details-progress">
            <Spinner /> Updating…
          </span>
          {place}
        </>
      );
    case "local_changes":
      return place;
    case "local":
      if (skill.metadataStatus === "required")
        return (
          <Button size="sm" variant="primary" onPress={() => void callbacks.openMetadataEditor()}>
            Add details
          </Button>
        );
      if (skill.status === "unmanaged")
        return (
          <Button size="sm" variant="primary" onPress={() => void callbacks.preparePlan(() => store.api.prepareImport(skill.id))}>
            Add to library
          </Button>
        );
      return detailLoaded || !libraryReady ? place : null;
  }
}

