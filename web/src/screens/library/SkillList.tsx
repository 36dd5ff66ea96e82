// The skill list of publisher and pack pages: a row per skill with its
// download control, and the download-all control for a page's header. Only
// the rows near the visible part are mounted; padding stands in for the rest.
// The list is one Tab stop: only the active row's controls are in the Tab
// order, and the arrow keys move between rows.
import { useId } from "react";
import type { SkillSummary } from "../../records";
import { Button, Icon, IconButton, Spinner } from "../../ui";
import { useDerived, useShellState, useShellStore } from "../shell/useShell";
import { downloadAllOf } from "./content";
import { arrowSelection } from "./keys";
import { useRovingRows } from "./roving";
import { RowButton } from "./RowButton";
import { useSelectSkill } from "./rows";
import { StatusBadge } from "./StatusBadge";
import { syncStateOf } from "./status";
import { useVirtualRows } from "./virtualRows";

function DownloadControl({ skill, tabbable }: { skill: SkillSummary; tabbable: boolean }) {
  const store = useShellStore();
  const { downloading } = useShellState();
  const sync = syncStateOf(skill, downloading);
  const id = skill.cloud?.cloudSkillId;
  if (sync === "downloading") return <Spinner label={`Downloading ${skill.title}`} />;
  if ((sync === "cloud_only" || sync === "update_available") && id)
    return (
      <IconButton
        icon={sync === "cloud_only" ? "arrow-up-circle" : "refresh"}
        label={`${sync === "cloud_only" ? "Download" : "Update"} ${skill.title}`}
        excludeFromTabOrder={!tabbable}
        onPress={() => void store.callbacks.downloadCloudSkills([id])}
      />
    );
  if (sync === "downloaded")
    return (
      <span role="img" aria-label="Downloaded">
        <Icon name="check" />
      </span>
    );
  return null;
}

export function SkillList({ skills }: { skills: readonly SkillSummary[] }) {
  const state = useShellState();
  const derived = useDerived();
  const select = useSelectSkill(false);
  const selectedId = state.selection?.id ?? null;
  const selectedIndex = selectedId === null ? -1 : skills.findIndex((skill) => skill.id === selectedId);
  const listId = useId();
  const rows = useVirtualRows(skills.length, selectedId, selectedIndex);
  const roving = useRovingRows(skills, selectedId, rows);
  return (
    <ul
      ref={rows.rowsRef}
      className="qm-skill-list"
      tabIndex={roving.listTabIndex}
      onFocus={roving.onFocus}
      style={{ paddingTop: rows.before, paddingBottom: rows.after }}
      onKeyDown={arrowSelection(skills, selectedId, select, rows.reveal)}
    >
      {skills.slice(rows.start, rows.end).map((skill, offset) => {
        const tabbable = skill.id === roving.activeId;
        const descriptionId = `${listId}-${rows.start + offset}`;
        return (
        <li
          key={skill.id}
          data-skill-row={skill.id}
          data-row-index={rows.start + offset}
          aria-posinset={rows.start + offset + 1}
          aria-setsize={skills.length}
          aria-current={skill.id === selectedId || undefined}
          className="qm-skill-row"
        >
          {/* The button shows what names it (the title); the lines beneath describe it. A click
              anywhere in this part of the row reaches the button (library.css). */}
          <div className="qm-skill-row-main">
            <RowButton skill={skill} catalog={derived.catalog} describedBy={descriptionId} tabbable={tabbable} select={select} />
            <span id={descriptionId} className="qm-skill-row-details">
              <span className="qm-skill-description qm-two-lines" dir="auto">
                {skill.description ?? "No description yet."}
              </span>
              <span className="qm-skill-meta">
                {skill.categories[0] !== undefined && <span dir="auto">{skill.categories[0]}</span>}
                <StatusBadge skill={skill} downloading={state.downloading} />
              </span>
            </span>
          </div>
          <DownloadControl skill={skill} tabbable={tabbable} />
        </li>
        );
      })}
    </ul>
  );
}

export function DownloadAll({ skills }: { skills: readonly SkillSummary[] }) {
  const store = useShellStore();
  const { downloading } = useShellState();
  const control = downloadAllOf(skills, (skill) => syncStateOf(skill, downloading));
  if (!control) return null;
  if (control.ids.length === 0)
    return (
      <span className="qm-download-all">
        <Icon name="check" /> {control.label}
      </span>
    );
  return (
    <Button size="sm" icon="arrow-up-circle" onPress={() => void store.callbacks.downloadCloudSkills(control.ids)}>
      {control.label}
    </Button>
  );
}
