// "Review details": the selected shown item's kind, summary, explanation and
// decisions, its file diff with previews, and the collapsed technical details.
import type { ReviewItem } from "../../records";
import { Disclosure } from "../../ui";
import { useShellState } from "../shell/useShell";
import {
  binaryText,
  entryKindTitles,
  nameChangeText,
  noFileDiffText,
  paneTexts,
  previewHeadings,
  previewOf,
  shownItems,
  silentWithoutDiff,
  summaryOf,
  technicalDetails,
} from "./model";
import { Decisions, FailureFactsView, KindBadge, MetadataDifferences, UpdateFactsView, metadataReadingOf } from "./parts";
import { readFileDiff, readLocalChanges, readUpdateReview, type FileDiffReading } from "./readings";
import "./review.css";

export function ReviewDetailsPanel() {
  const { reviewItems, selectedReviewId, localState } = useShellState();
  const item = shownItems(reviewItems).find((entry) => entry.id === selectedReviewId) ?? null;
  return (
    <aside className="qm-right-panel qm-review-pane" aria-label="Review details">
      {item === null ? (
        <div className="qm-empty-state">
          <h2 className="qm-card-title">{paneTexts.emptyTitle}</h2>
          <p className="qm-muted">{paneTexts.emptyText}</p>
        </div>
      ) : (
        <Pane key={item.id} item={item} summary={summaryOf(item, localState)} />
      )}
    </aside>
  );
}

function Pane({ item, summary }: { item: ReviewItem; summary: string }) {
  const diff = readFileDiff(item.kind, item.details);
  return (
    <div className="qm-review-pane-body">
      <header className="qm-review-pane-header">
        <KindBadge kind={item.kind} />
        <h2>{summary}</h2>
      </header>
      <KindSection item={item} />
      {diff ? <FileDiff diff={diff} item={item} /> : !silentWithoutDiff.has(item.kind) && <p className="qm-muted">{noFileDiffText}</p>}
      <Disclosure title="Technical details" className="qm-review-technical">
        {technicalDetails(item, diff).map((block, index) => (
          <pre key={index} className="qm-review-pre" tabIndex={0}>
            {block}
          </pre>
        ))}
      </Disclosure>
    </div>
  );
}

function Actions({ item }: { item: ReviewItem }) {
  return (
    <div className="qm-review-actions">
      <Decisions item={item} onCard={false} />
    </div>
  );
}

function KindSection({ item }: { item: ReviewItem }) {
  switch (item.kind) {
    case "local_changes": {
      const name = readLocalChanges(item.details).declaredName;
      return (
        <>
          <p>{paneTexts.localChanges}</p>
          {name && (
            <p>
              {paneTexts.localChangesName} <strong>{nameChangeText(name)}</strong>
              {paneTexts.localChangesNameEnd}
            </p>
          )}
          <Actions item={item} />
        </>
      );
    }
    case "metadata_conflict": {
      const reading = metadataReadingOf(item);
      return (
        <>
          <p>{paneTexts.metadataConflict}</p>
          {reading && <MetadataDifferences reading={reading} />}
          <Actions item={item} />
        </>
      );
    }
    case "update_review": {
      const reading = readUpdateReview(item.details);
      if (!reading) return null;
      return (
        <>
          <p>{`${reading.reason === "naming" ? paneTexts.naming : paneTexts.pinned} ${paneTexts.updateEnd}`}</p>
          <UpdateFactsView reading={reading} />
          <Actions item={item} />
        </>
      );
    }
    case "update_failed":
      return (
        <>
          <FailureFactsView item={item} />
          <Actions item={item} />
        </>
      );
    case "rollback_conflict":
    case "metadata_required":
      return <Actions item={item} />;
    default:
      return null;
  }
}

function FileDiff({ diff, item }: { diff: FileDiffReading; item: ReviewItem }) {
  const [before, after] = previewHeadings(item.kind);
  const counters = [
    { label: "Added", count: diff.addedCount },
    { label: "Removed", count: diff.removedCount },
    { label: "Changed", count: diff.modifiedCount },
  ];
  return (
    <div className="qm-review-diff">
      <dl className="qm-review-counters">
        {counters.map((counter) => (
          <div key={counter.label}>
            <dt>{counter.label}</dt>
            <dd>{counter.count}</dd>
          </div>
        ))}
      </dl>
      {entryKindTitles.map(({ kind, title }) => {
        const entries = diff.entries.filter((entry) => entry.kind === kind);
        if (entries.length === 0) return null;
        return (
          <section key={kind} className="qm-review-diff-card" aria-label={title}>
            <h3>{title}</h3>
            {entries.map((entry, index) => (
              <div key={`${entry.path}-${index}`} className="qm-review-entry">
                <code className="qm-review-entry-path">{entry.path}</code>
                {entry.binary ? (
                  <p className="qm-muted">{binaryText(entry)}</p>
                ) : (
                  <div className="qm-review-columns">
                    <div>
                      <div className="qm-review-column-title">{before}</div>
                      <pre className="qm-review-pre" tabIndex={0}>{previewOf(entry.beforeText)}</pre>
                    </div>
                    <div>
                      <div className="qm-review-column-title">{after}</div>
                      <pre className="qm-review-pre" tabIndex={0}>{previewOf(entry.afterText)}</pre>
                    </div>
                  </div>
                )}
              </div>
            ))}
          </section>
        );
      })}
    </div>
  );
}
