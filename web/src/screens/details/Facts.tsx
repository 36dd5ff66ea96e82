// The skill's facts as label and value pairs, with "Before the update", the
// placements, "Edit details" and the History of revisions on this computer.
import type { ReactNode } from "react";
import type { AppState, Project, SkillDetail, SkillSummary } from "../../records";
import { Button, Disclosure } from "../../ui";
import { agentInfo } from "../agents";
import { useShellStore } from "../shell/useShell";
import { dateText, packNameOf, publisherNameOf, relativeTime } from "./model";

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="qm-fact">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

export interface FactsProps {
  skill: SkillSummary;
  localId: string | null;
  catalog: AppState | null;
  /** The detail when it is this skill's. */
  detail: SkillDetail | null;
  projects: readonly Project[];
}

export function Facts({ skill, localId, catalog, detail, projects }: FactsProps) {
  const store = useShellStore();
  const { callbacks } = store;
  const link = skill.cloud;
  const pack = packNameOf(skill, catalog);
  const previous = detail?.skill.cloud?.previousRevision ?? null;
  const prepare = callbacks.preparePlan;
  return (
    <section className="qm-facts" aria-label="Skill facts">
      <dl>
        <Fact label="Publisher">{publisherNameOf(skill, catalog) ?? skill.publisherName}</Fact>
        {pack !== null && <Fact label="Pack">{pack}</Fact>}
        {skill.categories.length > 0 && <Fact label="Category">{skill.categories.join(", ")}</Fact>}
        {link ? (
          <>
            <Fact label="Organization">{link.organizationName}</Fact>
            <Fact label="Version">
              {link.cloudRevisionVersion !== null ? `v${link.cloudRevisionVersion}` : "No version"}
              {link.cloudMetadataVersion !== null && ` · Metadata v${link.cloudMetadataVersion}`}
            </Fact>
            {link.pinnedRevisionId !== null && (
              <Fact label="Pinned">
                Automatic updates keep the revision you chose{" "}
                <Button size="sm" variant="link" onPress={() => localId && void callbacks.unpinCloudRevision(localId)}>
                  Stop pinning
                </Button>
              </Fact>
            )}
            {previous && (
              <Fact label="Before the update">
                {previous.cloudRevisionVersion !== null ? `v${previous.cloudRevisionVersion}` : "The earlier revision"} is still
                on this computer{" "}
                <Button
                  size="sm"
                  onPress={() => localId && void prepare(() => store.api.prepareRollback(localId))}
                >
                  {`Restore${previous.cloudRevisionVersion !== null ? ` v${previous.cloudRevisionVersion}` : ""}…`}
                </Button>
              </Fact>
            )}
            {link.lastSyncedAt !== null && (
              <Fact label="Last synced">
                <time dateTime={link.lastSyncedAt} title={link.lastSyncedAt}>
                  {relativeTime(link.lastSyncedAt)}
                </time>
              </Fact>
            )}
          </>
        ) : (
          <Fact label="Source">{skill.readOnly ? `Read-only ${skill.sourceKind} source` : "Only on this computer"}</Fact>
        )}
        {detail && (
          <Fact label="Placed in">
            {detail.placements.length === 0 ? (
              "Not placed yet"
            ) : (
              <ul className="qm-placements">
                {detail.placements.map((placement) => {
                  const project = projects.find((candidate) => candidate.id === placement.projectId);
                  const agent = agentInfo(placement.agentId).label;
                  return (
                    <li key={placement.id} title={placement.path}>
                      {project ? `${project.name} · ${agent}` : agent}
                      {placement.status !== "healthy" && <span className="qm-danger-text"> {placement.status}</span>}
                    </li>
                  );
                })}
              </ul>
            )}
          </Fact>
        )}
      </dl>
      {detail && detail.revisions.length > 1 && localId && <History detail={detail} localId={localId} />}
      {!link && detail && (
        <Button size="sm" onPress={() => void callbacks.openMetadataEditor()}>
          Edit details
        </Button>
      )}
    </section>
  );
}

function History({ detail, localId }: { detail: SkillDetail; localId: string }) {
  const store = useShellStore();
  const { callbacks } = store;
  return (
    <Disclosure title={`History · ${detail.revisions.length} versions on this computer`} className="qm-history">
      <ul className="qm-history-list">
        {detail.revisions.map((revision) => {
          const date = dateText(revision.createdAt);
          return (
            <li key={revision.contentHash}>
              <span className="qm-history-kind">{revision.isCurrent ? "Current" : "Earlier version"}</span>
              <span>
                {date} · {revision.fileCount} files
              </span>
              <Button
                size="sm"
                variant="ghost"
                aria-label={revision.isCurrent ? "View current version" : `View version from ${date}`}
                onPress={() => callbacks.viewRevision(revision.contentHash)}
              >
                View
              </Button>
              {!revision.isCurrent && (
                <Button
                  size="sm"
                  onPress={() => void callbacks.preparePlan(() => store.api.prepareRestore(localId, revision.contentHash))}
                >
                  Restore
                </Button>
              )}
            </li>
          );
        })}
      </ul>
    </Disclosure>
  );
}
