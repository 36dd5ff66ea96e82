// Pieces the review cards and the detail pane share: the kind badge, the
// decision buttons, the metadata differences, the update and failure facts.
import { useLayoutEffect, useRef, useState } from "react";
import type { ReviewItem, ReviewKind } from "../../records";
import { Button, cn } from "../../ui";
import { useShellStore } from "../shell/useShell";
import {
  artworkLabel,
  dismissable,
  failureFacts,
  kindBadges,
  metadataMatch,
  metadataRows,
  noCopiesText,
  updateActions,
  updateFacts,
  type MetadataRow,
} from "./model";
import { readMetadataConflict, readUpdateFailed, readUpdateReview, type MetadataConflictReading, type UpdateReviewReading } from "./readings";

export function KindBadge({ kind }: { kind: ReviewKind }) {
  const { label, tone } = kindBadges[kind];
  return (
    <span className={`qm-status-badge qm-tone-${tone}`} data-tone={tone}>
      {label}
    </span>
  );
}

/** The decisions of an item; "Save as revision" only where `onCard` is set. */
export function Decisions({ item, onCard }: { item: ReviewItem; onCard: boolean }) {
  const { callbacks } = useShellStore();
  const buttons: { label: string; primary?: boolean; run: () => void }[] = [];
  switch (item.kind) {
    case "local_changes":
      buttons.push({ label: "Take cloud version", run: () => void callbacks.resolveLocalChange(item, "take_cloud") });
      buttons.push({ label: "Keep mine", primary: true, run: () => void callbacks.resolveLocalChange(item, "keep_mine") });
      break;
    case "metadata_conflict":
      buttons.push({ label: "Take cloud", run: () => void callbacks.resolveMetadataConflict(item, "take_cloud") });
      buttons.push({ label: "Keep mine", primary: true, run: () => void callbacks.resolveMetadataConflict(item, "keep_mine") });
      break;
    case "update_review": {
      const reading = readUpdateReview(item.details);
      for (const action of reading ? updateActions(item, reading) : []) {
        if (action.kind === "keep_installed")
          buttons.push({ label: "Keep installed", run: () => void callbacks.keepInstalledRevision(item) });
        else if (action.kind === "stop_pinning")
          buttons.push({ label: "Stop pinning", run: () => void callbacks.unpinCloudRevision(action.skillId) });
        else buttons.push({ label: action.label, primary: true, run: () => void callbacks.applyUpdateReview(item) });
      }
      break;
    }
    case "external_change":
      if (onCard && item.skillId !== null && item.placementId !== null)
        buttons.push({ label: "Save as revision", primary: true, run: () => void callbacks.saveExternalChange(item) });
      break;
    case "metadata_required": {
      const skillId = item.skillId;
      if (skillId !== null) buttons.push({ label: "Add metadata", run: () => void callbacks.openMetadataEditor(skillId) });
      break;
    }
    default:
      if (dismissable(item.kind)) buttons.push({ label: "Dismiss", run: () => void callbacks.dismissReview(item) });
  }
  return (
    <>
      {buttons.map((button) => (
        <Button key={button.label} size="sm" variant={button.primary ? "primary" : "secondary"} onPress={button.run}>
          {button.label}
        </Button>
      ))}
    </>
  );
}

function Notes({ row }: { row: Extract<MetadataRow, { kind: "notes" }> }) {
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);
  const columns = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const boxes = columns.current?.querySelectorAll<HTMLElement>(".qm-review-notes");
    setOverflows([...(boxes ?? [])].some((box) => box.scrollHeight > box.clientHeight + 1));
  }, [row.mine, row.cloud]);
  const clampable = row.clamp || overflows;
  const clamped = clampable && !expanded;
  return (
    <>
      <div ref={columns} className="qm-review-columns">
        {(["Mine", "Cloud"] as const).map((side) => (
          <div key={side}>
            <div className="qm-review-column-title">{side}</div>
            <p className={cn("qm-review-notes", clamped && "is-clamped")} data-clamped={clamped || undefined}>
              {side === "Mine" ? row.mine : row.cloud}
            </p>
          </div>
        ))}
      </div>
      {clampable && (
        <Button size="sm" variant="link" onPress={() => setExpanded((value) => !value)}>
          {expanded ? "Show less" : "Show more"}
        </Button>
      )}
    </>
  );
}

function MetadataRowView({ row }: { row: MetadataRow }) {
  switch (row.kind) {
    case "text":
      return (
        <div className="qm-review-columns">
          <div>
            <div className="qm-review-column-title">Mine</div>
            <p>{row.mine}</p>
          </div>
          <div>
            <div className="qm-review-column-title">Cloud</div>
            <p>{row.cloud}</p>
          </div>
        </div>
      );
    case "tags":
      return (
        <ul className="qm-review-tags">
          {row.added.map((tag) => (
            <li key={`+${tag}`} className="qm-review-tag-added">{`+ ${tag}`}</li>
          ))}
          {row.removed.map((tag) => (
            <li key={`-${tag}`}>
              <s>{tag}</s>
            </li>
          ))}
        </ul>
      );
    case "notes":
      return <Notes row={row} />;
    case "artwork":
      return (
        <div className="qm-review-columns">
          {(["Mine", "Cloud"] as const).map((side) => {
            const artwork = side === "Mine" ? row.mine : row.cloud;
            return (
              <div key={side} className="qm-review-artwork" role="img" aria-label={artworkLabel(side, artwork)}>
                {artwork ?? "—"}
              </div>
            );
          })}
        </div>
      );
  }
}

export function MetadataDifferences({ reading }: { reading: MetadataConflictReading }) {
  const rows = metadataRows(reading);
  if (rows.length === 0) return <p className="qm-muted">{metadataMatch}</p>;
  return (
    <div className="qm-review-metadata">
      {rows.map((row) => (
        // A group, not a region: the same differences show in the card and in the pane.
        <div key={row.label} className="qm-review-field" role="group" aria-label={row.label}>
          <h3>{row.label}</h3>
          <MetadataRowView row={row} />
        </div>
      ))}
    </div>
  );
}

export function metadataReadingOf(item: ReviewItem): MetadataConflictReading | null {
  return item.kind === "metadata_conflict" ? readMetadataConflict(item.details) : null;
}

export function UpdateFactsView({ reading }: { reading: UpdateReviewReading }) {
  const facts = updateFacts(reading);
  return (
    <div className="qm-review-facts">
      <dl>
        <div className="qm-fact">
          <dt>On this computer</dt>
          <dd>{facts.onThisMac}</dd>
        </div>
        {facts.declaredName !== null && (
          <div className="qm-fact">
            <dt>Declared name</dt>
            <dd>{facts.declaredName}</dd>
          </div>
        )}
        <div className="qm-fact">
          <dt>Update to</dt>
          <dd>
            <span title={facts.candidateHash}>{facts.updateTo}</span>
          </dd>
        </div>
      </dl>
      <h3>Copies on this computer</h3>
      {facts.copies.length === 0 ? (
        <p className="qm-muted">{noCopiesText}</p>
      ) : (
        <ul className="qm-review-copies">
          {facts.copies.map((copy) => (
            <li key={copy.text} className={cn(copy.danger && "qm-danger-text")}>
              {copy.text}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function FailureFactsView({ item }: { item: ReviewItem }) {
  const facts = failureFacts(readUpdateFailed(item.details));
  return (
    <div className="qm-review-facts">
      {facts.libraryCopy !== null && <p>{facts.libraryCopy}</p>}
      <h3>{facts.copiesHeading}</h3>
      <ul className="qm-review-copies">
        {facts.copies.map((copy) => (
          <li key={copy}>{copy}</li>
        ))}
      </ul>
      {facts.message !== null && <p className="qm-review-message">{facts.message}</p>}
    </div>
  );
}
