// "Place in…": the agent folders and project agent folders a skill can be
// copied into. Places it already has are ticked and locked; the rest are
// ticked in order and become the placement plan's targets.
import { useState } from "react";
import type { PlacementTarget } from "../../api/inputs";
import type { AgentFolder, Placement, Project, SkillSummary } from "../../records";
import { Button, Checkbox, Dialog, Icon } from "../../ui";
import { agentInfo } from "../agents";
import { detailOf } from "../details/DetailsPanel";
import { localIdOf } from "../shell/derived";
import { useDerived, useShellState, useShellStore } from "../shell/useShell";
import { placementKey, targetKey } from "./targets";
import "./editor.css";

export function PlacementDialog() {
  const store = useShellStore();
  const state = useShellState();
  const skill = useDerived().selectedSkill;
  const closeDialog = () => store.callbacks.closePlacement();
  const title = skill?.title ?? "";
  return (
    <Dialog isOpen={state.placementOpen && skill !== null} onOpenChange={(open) => !open && closeDialog()} title={`Place “${title}”`} closeLabel="Close">
      {skill && (
        <Choices
          skill={skill}
          agents={state.folderConfiguration?.confirmed ? state.folderConfiguration.agents : []}
          projects={state.projects}
          placements={detailOf(skill, state.skillDetail)?.placements ?? []}
          onClose={closeDialog}
        />
      )}
    </Dialog>
  );
}

interface ChoicesProps {
  skill: SkillSummary;
  agents: readonly AgentFolder[];
  projects: readonly Project[];
  placements: readonly Placement[];
  onClose(): void;
}

interface Row {
  target: PlacementTarget;
  label: string;
  path: string;
}

// Mounted only while the dialog is open, so every opening starts with nothing ticked.
function Choices({ skill, agents, projects, placements, onClose }: ChoicesProps) {
  const store = useShellStore();
  const [selected, setSelected] = useState<PlacementTarget[]>([]);
  const placed = new Set(placements.map(placementKey));
  const slug = skill.cloud?.slug ?? skill.id;
  const agentRows: Row[] = agents
    .filter((agent) => agent.path !== null)
    .map((agent) => ({ target: { kind: "agent", agentId: agent.id }, label: agent.label, path: agent.path ?? "" }));
  const empty = agentRows.length === 0 && projects.every((project) => project.agentIds.length === 0);

  const toggle = (target: PlacementTarget, on: boolean) => {
    const key = targetKey(target);
    setSelected((current) => {
      const rest = current.filter((entry) => targetKey(entry) !== key);
      return on ? [...rest, target] : rest;
    });
  };

  const review = () => {
    const localId = localIdOf(skill);
    onClose();
    if (localId !== null) void store.callbacks.preparePlan(() => store.api.preparePlacement(localId, selected));
  };

  const row = (entry: Row) => {
    const key = targetKey(entry.target);
    const already = placed.has(key);
    return (
      <li key={key} className="qm-placement-row-item">
        <div className="qm-placement-row">
          <Checkbox
            isSelected={already || selected.some((target) => targetKey(target) === key)}
            isDisabled={already}
            onChange={(on) => toggle(entry.target, on)}
          >
            {entry.label}
          </Checkbox>
          {already && <span className="qm-badge">Already here</span>}
        </div>
        <p className="qm-placement-path">{entry.path}</p>
      </li>
    );
  };

  return (
    <div className="qm-dialog-form">
      <p className="qm-dialog-text">
        Quenmarrow copies the skill into each folder you choose as <code>{slug}/</code>. You review the plan before anything
        changes.
      </p>
      {empty ? (
        <div className="qm-placement-empty">
          <p className="qm-dialog-text">Add an agent folder or a project in Settings to choose where this skill goes.</p>
          <Button
            onPress={() => {
              onClose();
              store.openSettings("projects");
            }}
          >
            Open Settings
          </Button>
        </div>
      ) : (
        <div className="qm-placement-list">
          {agentRows.length > 0 && (
            <section className="qm-placement-section" aria-label="Agent folders">
              <h3>Agent folders</h3>
              <ul className="qm-plain-list">{agentRows.map(row)}</ul>
            </section>
          )}
          {projects.map((project) => (
            <section key={project.id} className="qm-placement-section" aria-label={project.name}>
              <h3>
                <Icon name="folder" /> <span dir="auto">{project.name}</span>
              </h3>
              {project.agentIds.length === 0 ? (
                <p className="qm-placement-path">Choose this project’s agent folders in Settings.</p>
              ) : (
                <ul className="qm-plain-list">
                  {project.agentIds.map((agentId) => {
                    const info = agentInfo(agentId);
                    return row({
                      target: { kind: "project", projectId: project.id, agentId },
                      label: `${project.name} · ${info.label}`,
                      path: `${project.path}/${info.projectFolder}`,
                    });
                  })}
                </ul>
              )}
            </section>
          ))}
        </div>
      )}
      <div className="qm-dialog-footer">
        <Button variant="primary" isDisabled={selected.length === 0} onPress={review}>
          Review copy plan
        </Button>
      </div>
    </div>
  );
}
