// "Upload to cloud": the skills only on this computer, each chosen at first, and
// "Upload" to the target organization.
import { useMemo, useState } from "react";
import { Button, Checkbox, Select } from "../../ui";
import { placementText } from "../library/model";
import { useShellState, useShellStore } from "../shell/useShell";
import { uploadTarget, uploadText } from "./target";
import "./upload.css";

export function UploadView() {
  const store = useShellStore();
  const state = useShellState();
  const skills = state.unpublished;
  const listKey = useMemo(() => skills.map((skill) => skill.id).sort().join("\n"), [skills]);
  const [choice, setChoice] = useState<{ listKey: string; unchosen: Set<string> }>({ listKey, unchosen: new Set() });
  const [picked, setPicked] = useState<string | null>(null);
  // A new set of skills starts all chosen again.
  const unchosen = choice.listKey === listKey ? choice.unchosen : new Set<string>();
  const { publishable, target, canPublish, showChoice } = uploadTarget(state.organizations, picked);

  if (skills.length === 0) {
    return (
      <div className="qm-empty-state">
        <p>Every skill on this computer is in your cloud library.</p>
      </div>
    );
  }

  const chosen = skills.filter((skill) => !unchosen.has(skill.id));
  const setUnchosen = (next: Set<string>) => setChoice({ listKey, unchosen: next });
  const toggle = (id: string, on: boolean) => {
    const next = new Set(unchosen);
    if (on) next.delete(id);
    else next.add(id);
    setUnchosen(next);
  };

  return (
    <section className="qm-upload" aria-labelledby="qm-upload-heading">
      <h2 id="qm-upload-heading">Upload your local skills</h2>
      <p>{uploadText(target)}</p>
      {showChoice && (
        <div className="qm-upload-target">
          <span aria-hidden="true">Upload to</span>
          <Select
            label="Upload to organization"
            hideLabel
            options={publishable.map(({ id, name }) => ({ id, name }))}
            value={target?.id ?? null}
            onChange={setPicked}
            isDisabled={state.uploadBusy}
          />
        </div>
      )}
      {!canPublish && <p role="note">Your role in your organizations lets you download skills but not publish them.</p>}
      <div className="qm-upload-bar">
        <Checkbox
          isSelected={chosen.length === skills.length}
          isIndeterminate={chosen.length > 0 && chosen.length < skills.length}
          onChange={(all) => setUnchosen(all ? new Set() : new Set(skills.map((skill) => skill.id)))}
          aria-label="Choose all skills"
        >
          <span>
            {chosen.length} of {skills.length} chosen
          </span>
        </Checkbox>
        {canPublish && (
          <Button
            icon="upload"
            isDisabled={state.uploadBusy || chosen.length === 0}
            onPress={() => void store.callbacks.publishSkills(chosen.map((skill) => skill.id), target?.id ?? null)}
          >
            Upload
          </Button>
        )}
      </div>
      <ul className="qm-upload-list" aria-label="Skills only on this computer">
        {skills.map((skill) => (
          <li key={skill.id}>
            <Checkbox isSelected={!unchosen.has(skill.id)} onChange={(on) => toggle(skill.id, on)}>
              <span className="qm-upload-title" dir="auto">
                {skill.title}
              </span>
            </Checkbox>
            <span className="qm-upload-meta">
              {[skill.publisherName, placementText(skill.placementCount)].filter(Boolean).join(" · ")}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}
