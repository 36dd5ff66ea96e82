// The skill details panel: its pure model, the panel with its document viewer,
// and the actions it adds to the shell.
import { slots } from "../shell/slots";
import { DetailsPanel } from "./DetailsPanel";

export * from "./model";
export { DetailsPanel, detailOf } from "./DetailsPanel";
export { createDetailActions, type DetailActions } from "./actions";

export function installDetailsSlots(): void {
  slots.DetailsPanel = DetailsPanel;
}
