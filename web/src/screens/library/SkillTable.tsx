// The skill table of "Skills", "Favorites" and "On this Mac": a row per skill
// whose button selects it; compact while a skill is open beside the list.
import type { SkillSummary } from "../../records";
import { Icon } from "../../ui";
import { PublisherArt } from "../art";
import { useDerived, useShellState } from "../shell/useShell";
import { arrowSelection } from "./keys";
import { StatusBadge } from "./StatusBadge";
import { placementText } from "./texts";
import { publisherOf, rowLabel, secondLine, useSelectSkill } from "./rows";

export function SkillTable({ skills, placed }: { skills: readonly SkillSummary[]; placed: boolean }) {
  const state = useShellState();
  const derived = useDerived();
  const select = useSelectSkill(placed);
  const compact = derived.compactLists;
  const selectedId = state.selection?.id ?? null;
  const catalog = placed ? state.localState : derived.catalog;
  const packName = (skill: SkillSummary) =>
    catalog?.packs.find((pack) => pack.id === skill.primaryPackId)?.displayName ?? "—";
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
          {skills.map((skill) => {
            const publisher = publisherOf(skill, catalog);
            return (
              <tr key={skill.id} data-skill-row={skill.id} aria-selected={skill.id === selectedId} className="qm-skill-row">
                <td>
                  <button type="button" data-row-button="" aria-label={rowLabel(skill, catalog)} onClick={() => select(skill.id)}>
                    <PublisherArt name={publisher} size="small" />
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
                {!compact && <td>{placed ? placementText(skill.placementCount) : packName(skill)}</td>}
                <td>
                  <StatusBadge skill={skill} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

