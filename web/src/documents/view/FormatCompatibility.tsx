// The "Format and compatibility" section: the assessment's status line, its
// findings grouped by category, what the result means for the user, and the
// library-context finding when the panel passes a library slug.

import { useId } from "react";
import { assessSkillFormat, libraryContextFindings, RULES_VERSION, type FormatFinding } from "../assessment";
import { activationText, AGENT_SKILLS_ADDRESS, GROUPS, statusLine, subjectLabel } from "../assessment/summary";
import { inspectDeclarations } from "../declarations";
import type { SkillEntrypoint } from "../types";

export interface FormatCompatibilityProps {
  readonly entrypoint: SkillEntrypoint;
  readonly files: readonly string[] | null;
  readonly revisionLabel: string;
  /** Only for stored revisions, never for an unmanaged source. */
  readonly librarySlug?: string | null;
}

function FindingGroup({ title, findings }: { title: string; findings: readonly FormatFinding[] }) {
  const headingId = useId();
  return (
    <section className="skill-format-group" aria-labelledby={headingId}>
      <h4 id={headingId}>{title}</h4>
      <ul>
        {findings.map((finding, index) => (
          <li key={index}>
            <span className="skill-format-subject">{subjectLabel(finding.subject)}</span>
            {finding.target !== undefined && (
              <span className="skill-declared-details-caption"> · assessed for {finding.target}</span>
            )}
            : {finding.message}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function FormatCompatibility({ entrypoint, files, revisionLabel, librarySlug }: FormatCompatibilityProps) {
  const assessment = assessSkillFormat(entrypoint, files);
  const context = libraryContextFindings(inspectDeclarations(entrypoint), librarySlug);
  const headingId = useId();
  return (
    <section className="skill-declared-details" aria-labelledby={headingId}>
      <h3 id={headingId}>Format and compatibility</h3>
      <p className="skill-declared-details-caption">
        Assessed revision {revisionLabel} · rules {RULES_VERSION} (Agent Skills specification ({AGENT_SKILLS_ADDRESS})).
        Checks this revision’s SKILL.md declarations and whether files linked from SKILL.md as Markdown links or images,
        or named as the license file, are included. Paths written as plain text or code, links in other files and file
        contents are not checked. Findings do not certify that scripts are safe, that a client will activate the skill,
        or that it works well. Nothing is changed.
      </p>
      <p role="status">{statusLine(assessment)}</p>
      {GROUPS.map(([category, title]) => {
        const findings = assessment.findings.filter((f) => f.category === category);
        if (findings.length === 0) return null;
        return <FindingGroup key={category} title={`${title} (${findings.length})`} findings={findings} />;
      })}
      <section className="skill-format-group" aria-label="What this means">
        <h4>What this means</h4>
        <dl>
          <div>
            <dt>Inspect and download</dt>
            <dd>Available. Findings never block reading this revision.</dd>
          </div>
          <div>
            <dt>Default activation discovery</dt>
            <dd>{activationText(assessment)}</dd>
          </div>
          <div>
            <dt>New placement or update</dt>
            <dd>
              Not assessed here. Support depends on the destination, which is unknown until one is chosen; unknown
              support is not compatibility.
            </dd>
          </div>
        </dl>
      </section>
      {context.length > 0 && <FindingGroup title="Library context" findings={context} />}
    </section>
  );
}
