// The collections: the model over `CollectionsApi`, the overview, the
// collection page, the sidebar navigation and the details panel's menu.
import { createElement } from "react";
import { slots } from "../shell/slots";
import { useShellState } from "../shell/useShell";
import { AddToCollection } from "./AddToCollection";
import { CollectionsNavigation } from "./Navigation";
import { CollectionsCountText, CollectionsView } from "./views";
import "./collections.css";

export { CollectionsModel, type CollectionsInputs, type CollectionsSnapshot, type SyncedUserCollections } from "./model";
export { stateFromSynced } from "./synced";
export { appCollectionsModel, CollectionsModelContext } from "./context";
export { collectionsCountText } from "./count";
export { AddToCollection } from "./AddToCollection";
export { CollectionsNavigation } from "./Navigation";
export { CollectionsCountText, CollectionsView } from "./views";
export { CollectionsOverview } from "./Overview";
export { CollectionPage } from "./CollectionPage";
export { NewCollectionDialog } from "./dialogs";

/** The collections view and count text in their view; other views keep what filled the slots before. */
export function installCollectionsSlots(): void {
  const otherContent = slots.ViewContent;
  const otherCount = slots.CountText;
  function ContentOrOther() {
    const { route } = useShellState();
    return createElement(route.view === "collections" ? CollectionsView : otherContent);
  }
  function CountOrOther() {
    const { route } = useShellState();
    return createElement(route.view === "collections" ? CollectionsCountText : otherCount);
  }
  slots.ViewContent = ContentOrOther;
  slots.CountText = CountOrOther;
  slots.CollectionsNavigation = CollectionsNavigation;
  slots.CollectionsMenu = AddToCollection;
}
