// The review view: one card per shown item in list order, the selected one
// outlined, or the empty state with "Refresh".
import type { ReviewItem } from "../../records";
import { Button, cn } from "../../ui";
import { useShellState, useShellStore } from "../shell/useShell";
import { cardTitle, nameChangeText, paneTexts, shownItems, summaryOf, waitingNote, waitsForLocalChange } from "./model";
import { Decisions, KindBadge, MetadataDifferences, metadataReadingOf } from "./parts";
import { declaredNameFor } from "./readings";
import "./review.css";

export function ReviewView() {
  const store = useShellStore();
  const { reviewItems } = useShellState();
  const items = shownItems(reviewItems);
  if (items.length === 0)
    return (
      <div className="qm-empty-state qm-review-empty">
        <h2 className="qm-card-title">{paneTexts.listEmptyTitle}</h2>
        <p className="qm-muted">{paneTexts.listEmptyText}</p>
        <Button size="sm" icon="refresh" onPress={() => void store.openReview()}>
          Refresh
        </Button>
      </div>
    );
  return (
    <ul className="qm-review-list" aria-label="Review items">
      {items.map((item) => (
        <ReviewCard key={item.id} item={item} all={reviewItems} />
      ))}
    </ul>
  );
}

function ReviewCard({ item, all }: { item: ReviewItem; all: readonly ReviewItem[] }) {
  const store = useShellStore();
  const { localState, selectedReviewId } = useShellState();
  const selected = item.id === selectedReviewId;
  const headingId = `qm-review-card-${item.id}`;
  const name = declaredNameFor(item.kind, item.details);
  const metadata = metadataReadingOf(item);
  return (
    <li>
      <article
        className={cn("qm-review-card", selected && "is-selected")}
        aria-labelledby={headingId}
        aria-current={selected || undefined}
        data-kind={item.kind}
      >
        <header className="qm-review-card-header">
          <h2 id={headingId} dir="auto">
            {cardTitle(item, localState)}
          </h2>
          <KindBadge kind={item.kind} />
        </header>
        <p className="qm-review-summary">{summaryOf(item, localState)}</p>
        {metadata && <MetadataDifferences reading={metadata} />}
        {name && (
          <p className="qm-review-name">
            Declared name changes: <strong className="qm-danger-text">{nameChangeText(name)}</strong>
          </p>
        )}
        {waitsForLocalChange(item, all) && <p className="qm-review-note">{waitingNote}</p>}
        <footer className="qm-review-actions">
          <Button size="sm" variant="ghost" onPress={() => store.callbacks.selectReview(item.id)}>
            Inspect
          </Button>
          <Decisions item={item} onCard />
        </footer>
      </article>
    </li>
  );
}
