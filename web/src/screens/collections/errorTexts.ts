// The user text of a failed collection request, by error code and by the kind
// of operation that failed.
import { CollectionRequestError } from "../../cloud";

export type ErrorKind =
  | "create"
  | "rename"
  | "move"
  | "delete"
  | "create-folder"
  | "rename-folder"
  | "delete-folder"
  | "add"
  | "remove"
  | "reorder"
  | "load";

const fixedTexts: Record<string, string> = {
  skill_not_found: "That skill is no longer in your library.",
  skill_deleted: "That skill was deleted, so it can't be added.",
  collection_items_changed: "This collection changed somewhere else. It now shows the latest order.",
  collection_id_conflict: "That name couldn't be saved because something else changed. Try again.",
  folder_id_conflict: "That name couldn't be saved because something else changed. Try again.",
  folder_not_found: "That folder no longer exists.",
  collections_require_user: "Collections belong to a person. Sign in with your own account to use them.",
  collections_not_configured: "Collections are not available right now.",
};

export function errorCode(error: unknown): string | null {
  return error instanceof CollectionRequestError ? error.code : null;
}

export function collectionErrorText(error: unknown, kind: ErrorKind): string {
  const code = errorCode(error);
  if (code === null) {
    const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
    return message.trim() === ""
      ? "Something went wrong. Try again."
      : "We couldn't reach the skill library. Check your connection and try again.";
  }
  if (code === "collection_limit_reached") {
    if (kind === "add" || kind === "create")
      return "A collection can hold up to 2,000 skills, and you can have up to 1,000 collections.";
    if (kind === "create-folder") return "You can have up to 200 folders.";
    return "You've reached the limit for collections.";
  }
  if (code === "not_found") {
    return kind === "rename-folder" || kind === "delete-folder"
      ? "That folder no longer exists."
      : "That collection no longer exists.";
  }
  return fixedTexts[code] ?? (error as Error).message;
}

/** A name or title as the toasts quote it. */
export const quoted = (text: string) => `“${text}”`;
