// The toolbar's count text of the "collections" view.
import { countText } from "../library/model";
import type { CollectionsSnapshot } from "./model";

/** On the overview the number of collections once ready; on a page the shown skills. */
export function collectionsCountText(
  snapshot: Pick<CollectionsSnapshot, "status" | "collections">,
  collectionId: string | undefined,
  shownSkills: number | null,
): string | null {
  if (collectionId !== undefined) return shownSkills === null ? null : countText(shownSkills, "skill");
  return snapshot.status === "ready" ? countText(snapshot.collections.length, "collection") : null;
}
