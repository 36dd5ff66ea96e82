// The "Declared details" section: what this revision's SKILL.md declares, each
// value with how reliably it could be read. Values are shown as text only.

import { useId } from "react";
import { inspectDeclarations, type FieldDeclaration, type MetadataDeclaration } from "../declarations";
import type { SkillEntrypoint } from "../types";

const FIELD_LABELS = [
  ["name", "Declared name"],
  ["description", "Declared description"],
  ["license", "License"],
  ["compatibility", "Compatibility"],
  ["allowed-tools", "Tool declaration"],
] as const;

export function DeclaredValue({ declaration }: { declaration: FieldDeclaration }) {
  switch (declaration.status) {
    case "present":
      return <span className="skill-declared-value">{declaration.value}</span>;
    case "invalid":
      return <>Invalid declaration: {declaration.message}</>;
    case "unreadable":
      return <>Could not read: {declaration.message}</>;
    case "missing":
      return <>Not declared</>;
  }
}

function PublisherMetadata({ metadata }: { metadata: MetadataDeclaration }) {
  switch (metadata.status) {
    case "unreadable":
      return <>Could not read: {metadata.message}</>;
    case "invalid":
      return <>Invalid declaration: {metadata.message}</>;
    case "missing":
      return <>Not declared</>;
    case "present":
      return (
        <>
          <p className="skill-declared-details-caption">
            Declared in SKILL.md; publisher attribution is not verified by these values.
          </p>
          {metadata.message !== null && <p>{metadata.message}</p>}
          {metadata.entries.length === 0 && metadata.message === null && <p>No metadata entries declared.</p>}
          {metadata.entries.length > 0 && (
            <dl>
              {metadata.entries.map((entry, index) => (
                <div key={index}>
                  <dt>{entry.name === "" ? "Empty metadata key" : entry.name}</dt>
                  <dd>
                    <DeclaredValue declaration={entry.declaration} />
                  </dd>
                </div>
              ))}
            </dl>
          )}
        </>
      );
  }
}

export function DeclaredDetails({ entrypoint }: { entrypoint: SkillEntrypoint }) {
  const inspection = inspectDeclarations(entrypoint);
  const headingId = useId();
  return (
    <section className="skill-declared-details" aria-labelledby={headingId}>
      <h3 id={headingId}>Declared details</h3>
      <p className="skill-declared-details-caption">
        From this revision’s SKILL.md. These declarations are separate from your library title, description, notes and
        tags.
      </p>
      {inspection.message !== null && <p role="status">{inspection.message}</p>}
      {inspection.status === "readable" && (
        <dl>
          {FIELD_LABELS.map(([field, label]) => (
            <div key={field}>
              <dt>{label}</dt>
              <dd>
                <DeclaredValue declaration={inspection.fields[field]} />
              </dd>
            </div>
          ))}
          <div>
            <dt>Publisher metadata</dt>
            <dd>
              <PublisherMetadata metadata={inspection.metadata} />
            </dd>
          </div>
        </dl>
      )}
    </section>
  );
}
