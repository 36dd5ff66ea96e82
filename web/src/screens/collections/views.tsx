// The "collections" view's content and count text.
import { useShellState } from "../shell/useShell";
import { CollectionPage, useShownSkills } from "./CollectionPage";
import { useCollections } from "./context";
import { collectionsCountText } from "./count";
import { CollectionsOverview } from "./Overview";

export function CollectionsView() {
  const { route } = useShellState();
  return route.collectionId === undefined ? (
    <CollectionsOverview />
  ) : (
    <CollectionPage key={route.collectionId} collectionId={route.collectionId} />
  );
}

export function CollectionsCountText() {
  const { route } = useShellState();
  const snapshot = useCollections();
  const shown = useShownSkills(route.collectionId);
  const text = collectionsCountText(snapshot, route.collectionId, shown?.length ?? null);
  return text === null ? null : <span>{text}</span>;
}
