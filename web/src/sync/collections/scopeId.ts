// Collection ids: kind, API origin, user id and organization id, each as its
// length, a colon and the text, joined by "/". The lengths keep a "/" or ":"
// inside one part from making two scopes meet.
import { apiOrigin } from "../../cloud/urls";

/** One organization of the signed-in account. */
export interface SyncScope {
  serverOrigin: string;
  userId: string;
  organizationId: string;
}

const part = (value: string) => `${value.length}:${value}`;

const present = (value: string | null | undefined): value is string => typeof value === "string" && value !== "";

export function collectionScopeId(scope: Partial<SyncScope>, kind: string | null | undefined): string {
  const { serverOrigin, userId, organizationId } = scope;
  if (!present(kind) || !present(userId) || !present(organizationId)) throw new Error("account_scope_incomplete");
  return [kind, apiOrigin(serverOrigin ?? ""), userId, organizationId].map(part).join("/");
}
