// How a shape answer counts: available, a refusal that counts at once, or a
// failure that gets a grace period (no answer, 429, server errors).
import type { Availability } from "../../cloud/bridgeFetch";

export type ShapeVerdict = "available" | "immediate" | "grace";

export const userShapes: ReadonlySet<string> = new Set(["collection-folders", "collections", "collection-items"]);

export function shapeVerdict(availability: Availability, status: number | null): ShapeVerdict {
  if (availability === "available") return "available";
  if (status !== null && status >= 400 && status <= 499 && status !== 409 && status !== 429) return "immediate";
  return "grace";
}

/** The shape name and organization id of a key "/v1/sync/{shape}#{organization}". */
export function parseShapeKey(key: string): { shape: string; organizationId: string } {
  const hash = key.indexOf("#");
  const path = hash < 0 ? key : key.slice(0, hash);
  const organizationId = hash < 0 ? "" : key.slice(hash + 1);
  const prefix = "/v1/sync/";
  return { shape: path.startsWith(prefix) ? path.slice(prefix.length) : path, organizationId };
}
