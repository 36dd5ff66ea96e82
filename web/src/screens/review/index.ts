// The review screen: readings of review details, its wording, the decisions
// it adds to the shell, and the view and "Review details" pane.
import { createElement } from "react";
import { slots } from "../shell/slots";
import { useShellState } from "../shell/useShell";
import { ReviewDetailsPanel } from "./ReviewDetailsPanel";
import { ReviewView } from "./ReviewView";

export * from "./model";
export * from "./readings";
export { createReviewActions, type ReviewActions } from "./actions";
export { ReviewDetailsPanel, ReviewView };

/** Shows the review list in its view; other views keep what filled the slot before. */
export function installReviewSlots(): void {
  const other = slots.ViewContent;
  function ReviewOrOther() {
    const { route } = useShellState();
    return createElement(route.view === "review" ? ReviewView : other);
  }
  slots.ViewContent = ReviewOrOther;
  slots.ReviewDetailsPanel = ReviewDetailsPanel;
}
