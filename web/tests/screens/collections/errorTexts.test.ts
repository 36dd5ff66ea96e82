// The user texts of collection errors by code and by the failed operation's kind.
import { expect, test } from "vitest";
import { CollectionRequestError } from "../../../src/cloud";
import { collectionErrorText, type ErrorKind } from "../../../src/screens/collections/errorTexts";

const coded = (code: string) => new CollectionRequestError(code);

test.each<[string, unknown, ErrorKind, string]>([
  ["skill_not_found", coded("skill_not_found"), "add", "That skill is no longer in your library."],
  ["limit on create", coded("collection_limit_reached"), "create", "A collection can hold up to 2,000 skills, and you can have up to 1,000 collections."],
  ["limit on move", coded("collection_limit_reached"), "move", "You've reached the limit for collections."],
  ["items changed", coded("collection_items_changed"), "reorder", "This collection changed somewhere else. It now shows the latest order."],
  ["folder id conflict", coded("folder_id_conflict"), "create-folder", "That name couldn't be saved because something else changed. Try again."],
  ["collection id conflict", coded("collection_id_conflict"), "create", "That name couldn't be saved because something else changed. Try again."],
  ["folder_not_found", coded("folder_not_found"), "move", "That folder no longer exists."],
  ["not_found of a folder", coded("not_found"), "delete-folder", "That folder no longer exists."],
  ["not_found of a collection", coded("not_found"), "delete", "That collection no longer exists."],
  ["not configured", coded("collections_not_configured"), "load", "Collections are not available right now."],
  ["another code", coded("http_500"), "load", "The request was rejected (http_500)."],
  ["no code, no message", new Error(""), "load", "Something went wrong. Try again."],
  ["not an error at all", undefined, "load", "Something went wrong. Try again."],
])("%s", (_case, error, kind, text) => {
  expect(collectionErrorText(error, kind)).toBe(text);
});
