// The metadata editor in place of the details panel's body: the catalog
// overlay of one skill, creating and renaming publishers and packs, matching
// an unmanaged discovery, and save. Failures are toasts; the fields stay.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { toast } from "../../app/toaster";
import type { AppState, SkillDetail } from "../../records";
import { Button, Checkbox, IconButton } from "../../ui";
import { detailOf } from "../details/DetailsPanel";
import { useDerived, useShellState, useShellStore } from "../shell/useShell";
import {
  choosePrimaryPack,
  fieldsOf,
  keepPacks,
  limits,
  matchCandidates,
  messageOr,
  metadataInput,
  missingFields,
  packChoicesOf,
  type EditorFields,
} from "./model";
import "./editor.css";

export function MetadataEditor() {
  const state = useShellState();
  const skill = useDerived().selectedSkill;
  const detail = skill ? detailOf(skill, state.skillDetail) : null;
  if (!detail || !state.localState) return null;
  return <Editor key={detail.skill.id} detail={detail} local={state.localState} />;
}

interface FieldProps {
  label: string;
  required?: boolean;
  hint?: string;
  children: (id: string, hintId: string | undefined) => ReactNode;
}

function Field({ label, required, hint, children }: FieldProps) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : undefined;
  return (
    <div className="qm-field">
      <div className="qm-editor-label">
        <label className="qm-label" htmlFor={id}>
          {label}
        </label>
        {required && (
          <span className="qm-editor-required" aria-hidden="true">
            (required)
          </span>
        )}
      </div>
      {children(id, hintId)}
      {hint && (
        <p id={hintId} className="qm-field-description">
          {hint}
        </p>
      )}
    </div>
  );
}

/** A one-line field with its button; Enter in the field presses the button. */
function InlineAction(props: {
  label: string;
  value: string;
  onChange(text: string): void;
  button: string;
  buttonLabel?: string;
  isDisabled: boolean;
  onAction(): void;
}) {
  const blocked = props.isDisabled || props.value.trim() === "";
  return (
    <Field label={props.label}>
      {(id) => (
        <div className="qm-editor-inline">
          <input
            id={id}
            className="qm-input"
            value={props.value}
            maxLength={limits.displayName}
            disabled={props.isDisabled}
            onChange={(event) => props.onChange(event.target.value)}
            onKeyDown={(event) => {
              if (event.key !== "Enter") return;
              event.preventDefault();
              if (!blocked) props.onAction();
            }}
          />
          <Button size="sm" aria-label={props.buttonLabel} isDisabled={blocked} onPress={props.onAction}>
            {props.button}
          </Button>
        </div>
      )}
    </Field>
  );
}

function Editor({ detail, local }: { detail: SkillDetail; local: AppState }) {
  const store = useShellStore();
  const { api, callbacks } = store;
  const [fields, setFields] = useState<EditorFields>(() => fieldsOf(detail.metadata));
  const [working, setWorking] = useState(false);
  const [newPublisher, setNewPublisher] = useState("");
  const [newPack, setNewPack] = useState("");
  const [matchId, setMatchId] = useState<string | null>(null);
  const skillId = detail.skill.id;
  const cloud = detail.skill.cloud;
  const readOnly = cloud?.organizationRole === "member";
  const publisher = local.publishers.find((entry) => entry.id === fields.publisherId) ?? null;
  const choices = packChoicesOf(local, fields.publisherId);
  const pack = choices.find((entry) => entry.id === fields.primaryPackId) ?? null;
  const [publisherName, setPublisherName] = useState(publisher?.displayName ?? "");
  const [packName, setPackName] = useState(pack?.displayName ?? "");
  const candidates = matchCandidates(detail, local);
  const missing = missingFields(fields);

  useEffect(() => setPublisherName(publisher?.displayName ?? ""), [publisher?.id, publisher?.displayName]);
  useEffect(() => setPackName(pack?.displayName ?? ""), [pack?.id, pack?.displayName]);

  // The pack choices follow the publisher and the state; what left them is dropped.
  const choiceKey = choices.map((entry) => entry.id).join("\n");
  const firstChoices = useRef(true);
  useEffect(() => {
    if (firstChoices.current) {
      firstChoices.current = false;
      return;
    }
    setFields((current) => keepPacks(current, packChoicesOf(local, current.publisherId)));
    // Only a change of the choices themselves prunes.
  }, [choiceKey]);

  const change = (patch: Partial<EditorFields>) => setFields((current) => ({ ...current, ...patch }));

  async function work(step: () => Promise<void>, failure: string) {
    setWorking(true);
    try {
      await step();
    } catch (error) {
      toast.error(messageOr(error, failure));
    } finally {
      setWorking(false);
    }
  }

  const handOverState = async () => callbacks.handOverEdit(await api.getAppState(), detail);

  const save = () =>
    work(async () => {
      await api.saveSkillMetadata(metadataInput(skillId, fields, detail.metadata));
      const [state, next] = await Promise.all([api.getAppState(), api.getSkillDetail(skillId)]);
      callbacks.handOverEdit(state, next);
      toast.success("Metadata saved", { description: "Artifact files and revisions were not changed." });
    }, "Could not save metadata");

  const createPublisher = () =>
    work(async () => {
      const displayName = newPublisher.trim();
      const created = await api.savePublisher({ id: null, displayName, shortDescription: null, artwork: null, homepage: null });
      change({ publisherId: created.id });
      setNewPublisher("");
      toast.success(`${created.displayName} added`);
      await handOverState();
    }, "Could not add publisher");

  const createPack = () =>
    work(async () => {
      if (fields.publisherId === null) return;
      const created = await api.savePack({
        id: null,
        publisherId: fields.publisherId,
        displayName: newPack.trim(),
        description: null,
        artwork: null,
        accent: null,
        sortOrder: null,
      });
      setFields((current) => choosePrimaryPack(current, created.id));
      setNewPack("");
      toast.success(`${created.displayName} added`);
      await handOverState();
    }, "Could not add pack");

  const renamePublisher = () =>
    work(async () => {
      if (!publisher) return;
      const { id, shortDescription, artwork, homepage } = publisher;
      await api.savePublisher({ id, displayName: publisherName.trim(), shortDescription, artwork, homepage });
      await handOverState();
      toast.success("Publisher renamed");
    }, "Could not rename publisher");

  const renamePack = () =>
    work(async () => {
      if (!pack) return;
      const { id, publisherId, description, artwork, accent, sortOrder } = pack;
      await api.savePack({ id, publisherId, displayName: packName.trim(), description, artwork, accent, sortOrder });
      await handOverState();
      toast.success("Pack renamed");
    }, "Could not rename pack");

  const match = () =>
    work(async () => {
      if (matchId === null) return;
      const state = await api.matchSkillMetadata({ sourceSkillId: skillId, targetSkillId: matchId });
      const target = await api.getSkillDetail(matchId);
      callbacks.handOverEdit(state, target);
      toast.success("Discovery matched to existing skill", {
        description: "Artifact files and revisions were not changed.",
      });
    }, "Could not match this skill");

  const close = () => void callbacks.closeMetadataEditor();
  const locked = readOnly || working;

  return (
    <section className="qm-editor" aria-labelledby="qm-editor-heading">
      <header className="qm-editor-header">
        <div>
          <span className="qm-details-caption">Library presentation</span>
          <h3 id="qm-editor-heading" className="qm-editor-heading">
            Shape how this skill appears
          </h3>
          <p className="qm-editor-text">
            This catalog overlay lives in your local library. It never writes into the skill artifact.
          </p>
        </div>
        <IconButton icon="x" label="Close metadata editor" onPress={close} />
      </header>
      <p className="qm-editor-note">
        {readOnly
          ? `Managed by ${cloud?.organizationName ?? ""}. Ask an admin to change it.`
          : "Only Display name and Publisher are required. All other fields are optional."}
      </p>

      {candidates.length > 0 && (
        <div className="qm-editor-match">
          <h4 className="qm-editor-subheading">Already in your catalog?</h4>
          <p className="qm-field-description">
            Match this unmanaged discovery to metadata you already created. Only Quenmarrow&rsquo;s source link changes.
          </p>
          <Field label="Existing catalog skill">
            {(id) => (
              <select
                id={id}
                className="qm-input"
                value={matchId ?? ""}
                disabled={working}
                onChange={(event) => setMatchId(event.target.value === "" ? null : event.target.value)}
              >
                <option value="" disabled>
                  Choose existing skill
                </option>
                {candidates.map((candidate) => (
                  <option key={candidate.id} value={candidate.id}>
                    {`${candidate.title} — ${candidate.publisherName}`}
                  </option>
                ))}
              </select>
            )}
          </Field>
          <Button size="sm" isDisabled={working || matchId === null} onPress={() => void match()}>
            Match skill
          </Button>
        </div>
      )}

      <div className="qm-editor-fields">
        <TextInput
          label="Display name"
          required
          autoFocus
          hint="Owned by Quenmarrow; never inferred from SKILL.md or its folder."
          value={fields.displayName}
          maxLength={limits.displayName}
          placeholder="React best practices"
          disabled={locked}
          onChange={(displayName) => change({ displayName })}
        />
        <TextInput
          label="Short description"
          value={fields.shortDescription}
          maxLength={limits.shortDescription}
          placeholder="A concise library summary"
          disabled={locked}
          onChange={(shortDescription) => change({ shortDescription })}
        />
        <TextInput
          label="Editorial description"
          multiline
          value={fields.longDescription}
          maxLength={limits.longText}
          disabled={locked}
          onChange={(longDescription) => change({ longDescription })}
        />

        <div className="qm-editor-group">
          <Field label="Publisher" required>
            {(id) => (
              <select
                id={id}
                className="qm-input"
                value={fields.publisherId ?? ""}
                aria-required="true"
                disabled={locked}
                onChange={(event) => change({ publisherId: event.target.value === "" ? null : event.target.value })}
              >
                <option value="" disabled>
                  Choose publisher
                </option>
                {local.publishers.map((entry) => (
                  <option key={entry.id} value={entry.id} dir="auto">
                    {entry.displayName}
                  </option>
                ))}
              </select>
            )}
          </Field>
          {!readOnly && (
            <>
              <InlineAction
                label="New publisher"
                value={newPublisher}
                onChange={setNewPublisher}
                button="Create publisher"
                isDisabled={working}
                onAction={() => void createPublisher()}
              />
              {publisher && (
                <InlineAction
                  label="Publisher name"
                  value={publisherName}
                  onChange={setPublisherName}
                  button="Rename publisher"
                  isDisabled={working}
                  onAction={() => void renamePublisher()}
                />
              )}
            </>
          )}
        </div>

        <div className="qm-editor-group">
          <Field label="Primary pack">
            {(id) => (
              <select
                id={id}
                className="qm-input"
                value={fields.primaryPackId ?? ""}
                disabled={locked || fields.publisherId === null}
                onChange={(event) => {
                  const chosen = event.target.value === "" ? null : event.target.value;
                  setFields((current) => choosePrimaryPack(current, chosen));
                }}
              >
                <option value="">Singles / no pack</option>
                {choices.map((entry) => (
                  <option key={entry.id} value={entry.id} dir="auto">
                    {entry.displayName}
                  </option>
                ))}
              </select>
            )}
          </Field>
          {!readOnly && (
            <>
              <InlineAction
                label="New pack"
                value={newPack}
                onChange={setNewPack}
                button="Create"
                buttonLabel="Create new pack"
                isDisabled={working || fields.publisherId === null}
                onAction={() => void createPack()}
              />
              {pack && (
                <InlineAction
                  label="Pack name"
                  value={packName}
                  onChange={setPackName}
                  button="Rename pack"
                  isDisabled={working}
                  onAction={() => void renamePack()}
                />
              )}
            </>
          )}
        </div>

        {choices.length > 1 && (
          <fieldset className="qm-editor-packs">
            <legend className="qm-label">Also appears in</legend>
            {choices.map((entry) => (
              <Checkbox
                key={entry.id}
                isSelected={fields.packIds.includes(entry.id)}
                isDisabled={locked || entry.id === fields.primaryPackId}
                onChange={(selected) =>
                  setFields((current) => ({
                    ...current,
                    packIds: selected
                      ? [...current.packIds.filter((packId) => packId !== entry.id), entry.id]
                      : current.packIds.filter((packId) => packId !== entry.id),
                  }))
                }
              >
                <span dir="auto">{entry.displayName}</span>
              </Checkbox>
            ))}
            <p className="qm-field-description">
              The primary pack controls album-style grouping; other memberships remain discoverable.
            </p>
          </fieldset>
        )}

        <TextInput label="Categories" placeholder="Development, Quality" value={fields.categories} disabled={locked} onChange={(categories) => change({ categories })} />
        <TextInput label="Tags" placeholder="react, review" value={fields.tags} disabled={locked} onChange={(tags) => change({ tags })} />
        <TextInput
          label="Compatible agents"
          placeholder="claude, codex, cursor"
          hint="Comma-separated catalog claims. Placements remain independent."
          value={fields.compatibleAgents}
          disabled={locked}
          onChange={(compatibleAgents) => change({ compatibleAgents })}
        />
        <TextInput
          label="Private notes"
          multiline
          value={fields.notes}
          maxLength={limits.longText}
          disabled={locked}
          onChange={(notes) => change({ notes })}
        />
        <Checkbox isSelected={fields.favorite} isDisabled={working} onChange={(favorite) => change({ favorite })}>
          Mark as favorite
        </Checkbox>
      </div>

      <footer className="qm-editor-footer">
        {missing.length > 0 && (
          <div className="qm-editor-missing" role="status">
            <p>Complete required fields to save:</p>
            <ul>
              {missing.map((text) => (
                <li key={text}>{text}</li>
              ))}
            </ul>
          </div>
        )}
        <div className="qm-editor-buttons">
          <Button onPress={close}>Cancel</Button>
          <Button variant="primary" isDisabled={working || missing.length > 0} onPress={() => void save()}>
            Save metadata
          </Button>
        </div>
      </footer>
    </section>
  );
}

/** A labelled text field, one line or several, limited to `maxLength` UTF-16 units. */
function TextInput(props: {
  label: string;
  required?: boolean;
  autoFocus?: boolean;
  multiline?: boolean;
  placeholder?: string;
  hint?: string;
  maxLength?: number;
  value: string;
  disabled: boolean;
  onChange(text: string): void;
}) {
  return (
    <Field label={props.label} required={props.required} hint={props.hint}>
      {(id, hintId) => {
        const shared = {
          id,
          value: props.value,
          maxLength: props.maxLength,
          placeholder: props.placeholder,
          disabled: props.disabled,
          autoFocus: props.autoFocus,
          "aria-required": props.required || undefined,
          "aria-describedby": hintId,
        };
        return props.multiline ? (
          <textarea {...shared} className="qm-input qm-editor-area" onChange={(event) => props.onChange(event.target.value)} />
        ) : (
          <input {...shared} className="qm-input" onChange={(event) => props.onChange(event.target.value)} />
        );
      }}
    </Field>
  );
}
