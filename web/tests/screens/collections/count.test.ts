// The toolbar count of the "collections" view and the reorder of dragged rows.
import { expect, test } from "vitest";
import { movedOrder } from "../../../src/screens/collections/CollectionPage";
import { collectionsCountText } from "../../../src/screens/collections/count";
import type { Collection } from "../../../src/screens/collections/state";

const three = ["a", "b", "c"].map((id): Collection => ({ id, folderId: null, name: id, sortOrder: 0, skillIds: [] }));

test.each<[string, "off" | "loading" | "ready" | "error", Collection[], string | undefined, number | null, string | null]>([
  ["the overview once ready with three", "ready", three, undefined, null, "3 collections"],
  ["the overview with one", "ready", three.slice(0, 1), undefined, null, "1 collection"],
  ["the overview while loading", "loading", [], undefined, null, null],
  ["the overview on error", "error", [], undefined, null, null],
  ["a collection page showing two", "ready", three, "a", 2, "2 skills"],
  ["a collection page showing one", "ready", three, "a", 1, "1 skill"],
  ["a collection the model does not hold", "ready", three, "zz", null, null],
])("%s", (_case, status, collections, collectionId, shown, expected) => {
  expect(collectionsCountText({ status, collections }, collectionId, shown)).toBe(expected);
});

test.each<[string, string[], string, boolean, string[]]>([
  ["the first after the second", ["a"], "b", true, ["b", "a", "c"]],
  ["the last before the first", ["c"], "a", false, ["c", "a", "b"]],
  ["two rows after the last", ["a", "b"], "c", true, ["c", "a", "b"]],
  ["onto a target that is gone", ["a"], "zz", true, ["a", "b", "c"]],
])("dragging %s", (_case, moved, target, after, expected) => {
  expect(movedOrder(["a", "b", "c"], new Set(moved), target, after)).toEqual(expected);
});
