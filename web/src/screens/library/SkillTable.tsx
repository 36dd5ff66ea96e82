// The skill table of "Skills", "Favorites" and "On this computer": a row per skill
// whose button selects it; compact while a skill is open beside the list.
// Rows are memoised, so a selection or search redraws only what changed, and
// only the rows near the visible part are mounted. The table is laid out as a
// grid (library.css), so its roles are written out: they hold whatever the
// display. The list is one Tab stop; the arrow keys move between rows.
import { memo, useMemo, type ReactNode } from "react";
import type { AppState, SkillSummary } from "../../records";
import { Icon } from "../../ui";
import { PublisherArt } from "../art";
import { useDerived, useShellState } from "../shell/useShell";
import { arrowSelection } from "./keys";
import { useRovingRows } from "./roving";
import { RowButton } from "./RowButton";
import { publisherOf, secondLine, useSelectSkill } from "./rows";
import { StatusBadge } from "./StatusBadge";
import { placementText } from "./texts";
import { useVirtualRows } from "./virtualRows";

interface RowProps {
  skill: SkillSummary;
  index: number;
  catalog: AppState | null;
  placed: boolean;
  compact: boolean;
  selected: boolean;
  /** The one row in the Tab order. */
  tabbable: boolean;
  downloading: readonly string[];
  art: (name: string) => ReactNode;
  select: (id: string) => void;
}

const SkillRow = memo(function SkillRow({
  skill,
  index,
  catalog,
  placed,
  compact,
  selected,
  tabbable,
  downloading,
  art,
  select,
}: RowProps) {
  const publisher = publisherOf(skill, catalog);
  const packName = catalog?.packs.find((pack) => pack.id === skill.primaryPackId)?.displayName ?? "—";
  const descriptionId = `qm-skill-description-${index}`;
  return (
    <tr
      role="row"
      data-skill-row={skill.id}
      data-row-index={index}
      aria-rowindex={index + 2}
      aria-selected={selected}
      className="qm-skill-row"
    >
      <td role="cell" className="qm-col-skill" title={skill.title}>
        {/* The button shows what names it (the title); the art repeats the publisher and the second line
            describes it. A click anywhere in the cell reaches the button (library.css). */}
        <span className="qm-skill-art" aria-hidden="true">
          {art(publisher)}
        </span>
        <RowButton skill={skill} catalog={catalog} describedBy={descriptionId} tabbable={tabbable} select={select} />
        {skill.favorite && (
          <span role="img" aria-label="Favorite" className="qm-skill-favorite">
            <Icon name="star" />
          </span>
        )}
        <span className="qm-skill-description" id={descriptionId} dir="auto">
          {secondLine(skill)}
        </span>
      </td>
      {!compact && (
        <td role="cell" className="qm-col-publisher" dir="auto">
          {publisher}
        </td>
      )}
      {!compact && (
        <td role="cell" className="qm-col-third" dir="auto">
          {placed ? placementText(skill.placementCount) : packName}
        </td>
      )}
      <td role="cell" className="qm-col-status">
        <StatusBadge skill={skill} downloading={downloading} />
      </td>
    </tr>
  );
});

/** Blank space standing in for rows that are not mounted. */
function Gap({ height, columns }: { height: number; columns: number }) {
  return (
    <tr aria-hidden="true" className="qm-row-gap" style={{ height }}>
      <td colSpan={columns} />
    </tr>
  );
}

export function SkillTable({ skills, placed }: { skills: readonly SkillSummary[]; placed: boolean }) {
  const state = useShellState();
  const derived = useDerived();
  const select = useSelectSkill(placed);
  const compact = derived.compactLists;
  const selectedId = state.selection?.id ?? null;
  const catalog = placed ? state.localState : derived.catalog;
  // One art element per publisher name, shared by its rows.
  const art = useMemo(() => {
    const made = new Map<string, ReactNode>();
    return (name: string) => {
      let element = made.get(name);
      if (element === undefined) made.set(name, (element = <PublisherArt name={name} size="small" />));
      return element;
    };
  }, []);
  const selectedIndex = selectedId === null ? -1 : skills.findIndex((skill) => skill.id === selectedId);
  const rows = useVirtualRows(skills.length, selectedId, selectedIndex);
  const roving = useRovingRows(skills, selectedId, rows);
  const columns = compact ? 2 : 4;
  return (
    <div
      className={compact ? "qm-skill-table is-compact" : "qm-skill-table"}
      tabIndex={roving.listTabIndex}
      onFocus={roving.onFocus}
      onKeyDown={arrowSelection(skills, selectedId, select, rows.reveal)}
    >
      <table role="table" aria-label="Skills" aria-rowcount={skills.length + 1}>
        <thead role="rowgroup">
          <tr role="row" aria-rowindex={1}>
            <th role="columnheader" scope="col" className="qm-col-skill">
              Skill
            </th>
            {!compact && (
              <th role="columnheader" scope="col" className="qm-col-publisher">
                Publisher
              </th>
            )}
            {!compact && (
              <th role="columnheader" scope="col" className="qm-col-third">
                {placed ? "Placed" : "Pack"}
              </th>
            )}
            <th role="columnheader" scope="col" className="qm-col-status">
              Status
            </th>
          </tr>
        </thead>
        <tbody role="rowgroup" ref={rows.rowsRef}>
          {rows.before > 0 && <Gap height={rows.before} columns={columns} />}
          {skills.slice(rows.start, rows.end).map((skill, offset) => (
            <SkillRow
              key={skill.id}
              skill={skill}
              index={rows.start + offset}
              catalog={catalog}
              placed={placed}
              compact={compact}
              selected={skill.id === selectedId}
              tabbable={skill.id === roving.activeId}
              downloading={state.downloading}
              art={art}
              select={select}
            />
          ))}
          {rows.after > 0 && <Gap height={rows.after} columns={columns} />}
        </tbody>
      </table>
    </div>
  );
}
