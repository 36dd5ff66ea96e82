// Addresses of the cloud API. Every outside value goes into a path as one
// percent-encoded segment, so it can never add a segment or a query.
const segment = encodeURIComponent;

/** The API origin of an account's server origin (scheme, host and port). */
export const apiOrigin = (serverOrigin: string) => new URL(serverOrigin).origin;

export function shapeUrl(serverOrigin: string, shape: string, organizationId: string): string {
  const url = new URL(`/v1/sync/${shape}`, apiOrigin(serverOrigin));
  url.searchParams.set("organization_id", organizationId);
  return url.href;
}

const skillPath = (organizationId: string, slug: string) =>
  `/v1/organizations/${segment(organizationId)}/skills/${segment(slug)}`;

/** The skill's record: read by GET, its metadata updated by PATCH. */
export const skillUrl = (serverOrigin: string, organizationId: string, slug: string) =>
  apiOrigin(serverOrigin) + skillPath(organizationId, slug);

export const metadataRestoreUrl = (serverOrigin: string, organizationId: string, slug: string, version: number) =>
  `${apiOrigin(serverOrigin)}${skillPath(organizationId, slug)}/metadata-versions/${segment(String(version))}/restore`;

export const favoriteUrl = (serverOrigin: string, organizationId: string, slug: string) =>
  `${apiOrigin(serverOrigin)}${skillPath(organizationId, slug)}/favorite`;
