// The skill table of "Skills", "Favorites" and "On this computer": a row per skill
// whose button selects it; compact while a skill is open beside the list.
// Rows are memoised, so a selection or search redraws only what changed, and
// only the rows near the visible part are mounted.
import { memo, useMemo, type ReactNode } from "react";
import type { AppState, SkillSummary } from "../../records";
import { Icon } from "../../ui";
import { PublisherArt } from "../art";
import { useDerived, useShellState } from "../shell/useShell";
import { arrowSelection } from "./keys";
import { publisherOf, rowLabel, secondLine, useSelectSkill } from "./rows";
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
  downloading: readonly string[];
  art: (name: string) => ReactNode;
  select: (id: string) => void;
}

const SkillRow = memo(function SkillRow({ skill, index, catalog, placed, compact, selected, downloading, art, select }: RowProps) {
  const publisher = publisherOf(skill, catalog);
  const packName = catalog?.packs.find((pack) => pack.id === skill.primaryPackId)?.displayName ?? "—";
  return (
    <tr data-skill-row={skill.id} data-row-index={index} aria-rowindex={index + 2} aria-selected={selected} className="qm-skill-row">
      <td>
        <button type="button" data-row-button="" aria-label={rowLabel(skill, catalog)} onClick={() => select(skill.id)}>
          {art(publisher)}
          <span className="qm-skill-title">{skill.title}</span>
          {skill.favorite && (
            <span role="img" aria-label="Favorite">
              <Icon name="star" />
            </span>
          )}
          <span className="qm-skill-description">{secondLine(skill)}</span>
        </button>
      </td>
      {!compact && <td>{publisher}</td>}
      {!compact && <td>{placed ? placementText(skill.placementCount) : packName}</td>}
      <td>
        <StatusBadge skill={skill} downloading={downloading} />
      </td>
    </tr>
  );
});

/** Blank space standing in for rows that are not mounted. */
function Gap({ height, columns }: { height: number; columns: number }) {
  return (
    <tr aria-hidden="true" className="qm-row-gap">
      <td colSpan={columns} style={{ height }} />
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
  const columns = compact ? 2 : 4;
  return (
    <div className="qm-skill-table" tabIndex={-1} onKeyDown={arrowSelection(skills, selectedId, select, rows.reveal)}>
      <table aria-label="Skills" aria-rowcount={skills.length + 1}>
        <thead>
          <tr aria-rowindex={1}>
            <th scope="col">Skill</th>
            {!compact && <th scope="col">Publisher</th>}
            {!compact && <th scope="col">{placed ? "Placed" : "Pack"}</th>}
            <th scope="col">Status</th>
          </tr>
        </thead>
        <tbody ref={rows.rowsRef}>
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
