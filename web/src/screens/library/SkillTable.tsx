// The skill table of "Skills", "Favorites" and "On this Mac": a row per skill
// whose button selects it; compact while a skill is open beside the list.
// Rows are memoised, so a selection or search redraws only what changed.
import { memo, useMemo, type ReactNode } from "react";
import type { AppState, SkillSummary } from "../../records";
import { Icon } from "../../ui";
import { PublisherArt } from "../art";
import { useDerived, useShellState } from "../shell/useShell";
import { arrowSelection } from "./keys";
import { publisherOf, rowLabel, secondLine, useSelectSkill } from "./rows";
import { StatusBadge } from "./StatusBadge";
import { placementText } from "./texts";

interface RowProps {
  skill: SkillSummary;
  catalog: AppState | null;
  placed: boolean;
  compact: boolean;
  selected: boolean;
  downloading: readonly string[];
  art: (name: string) => ReactNode;
  select: (id: string) => void;
}

const SkillRow = memo(function SkillRow({ skill, catalog, placed, compact, selected, downloading, art, select }: RowProps) {
  const publisher = publisherOf(skill, catalog);
  const packName = catalog?.packs.find((pack) => pack.id === skill.primaryPackId)?.displayName ?? "—";
  return (
    <tr data-skill-row={skill.id} aria-selected={selected} className="qm-skill-row">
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
  return (
    <div className="qm-skill-table" tabIndex={-1} onKeyDown={arrowSelection(skills, selectedId, select)}>
      <table aria-label="Skills">
        <thead>
          <tr>
            <th scope="col">Skill</th>
            {!compact && <th scope="col">Publisher</th>}
            {!compact && <th scope="col">{placed ? "Placed" : "Pack"}</th>}
            <th scope="col">Status</th>
          </tr>
        </thead>
        <tbody>
          {skills.map((skill) => (
            <SkillRow
              key={skill.id}
              skill={skill}
              catalog={catalog}
              placed={placed}
              compact={compact}
              selected={skill.id === selectedId}
              downloading={state.downloading}
              art={art}
              select={select}
            />
          ))}
        </tbody>
      </table>
    </div>
  );
}
