// The read of one skill's metadata as the cloud holds it, for the conflict
// view. Never throws: every failure is one of three outcomes, and a request
// that takes longer than 30 s counts as the cloud being unavailable.
import type { CloudMetadataSnapshot } from "../sync/rows";
import { parseJsonBody } from "./answers";
import type { FetchLike } from "./bridgeFetch";
import { CloudSkillRecord } from "./records";
import { timeLimit } from "./timeLimit";

export type CloudMetadataRead =
  | { outcome: "ok"; cloud: CloudMetadataSnapshot; cloudVersion: number }
  | { outcome: "forbidden" }
  | { outcome: "unavailable" }
  | { outcome: "invalid" };

export interface CloudMetadataRequest {
  url: string;
  authorization: () => Promise<string>;
  fetch: FetchLike;
  signal?: AbortSignal;
}

const readLimitMs = 30_000;

export async function fetchCloudMetadata(request: CloudMetadataRequest): Promise<CloudMetadataRead> {
  const limit = timeLimit(readLimitMs, request.signal);
  let status: number;
  let text: string;
  try {
    const response = await request.fetch(request.url, {
      method: "GET",
      headers: [
        ["accept", "application/json"],
        ["authorization", await request.authorization()],
      ],
      signal: limit.signal,
    });
    status = response.status;
    text = await response.text();
  } catch {
    return { outcome: "unavailable" };
  } finally {
    limit.release();
  }
  if (status === 403 || status === 404) return { outcome: "forbidden" };
  if (status < 200 || status > 299) return { outcome: "unavailable" };

  let body: unknown;
  try {
    body = parseJsonBody(text);
  } catch {
    return { outcome: "invalid" };
  }
  const record = CloudSkillRecord.safeParse(body);
  if (!record.success) return { outcome: "invalid" };
  const skill = record.data;
  return {
    outcome: "ok",
    cloud: {
      title: skill.title,
      description: skill.description,
      publisherName: skill.publisher?.name ?? null,
      packName: skill.pack?.name ?? null,
      category: skill.category,
      tags: skill.tags,
      notes: skill.notes,
      artwork: skill.artwork,
      sources: skill.sources,
      commands: skill.commands,
    },
    cloudVersion: skill.metadataVersion,
  };
}
