// The offline write queue's requests to the cloud (metadata update, restore,
// favourite) and the reading of their answers. The idempotency key makes a
// repeated send of the same write harmless, so a write that timed out or
// failed to arrive can always be sent again.
import { errorCodeOf, jsonOrNull } from "./answers";
import type { FetchLike } from "./bridgeFetch";
import { NonRetriableError, RetriableError, SyncBugError } from "./errors";
import { WriteAck } from "./records";
import { timeLimit } from "./timeLimit";

export type WriteKind = "update" | "restore" | "favorite";

export interface CloudWrite {
  url: string;
  method: "PATCH" | "POST" | "PUT";
  idempotencyKey: string;
  body: unknown;
  authorization: () => Promise<string>;
  fetch: FetchLike;
  signal?: AbortSignal;
  timeoutMs?: number;
}

/** `payload` is the answer's JSON: an empty body reads as {}, text that is not JSON as null. */
export interface CloudWriteAnswer {
  response: Response;
  payload: unknown;
}

export type WriteOutcome = { outcome: "acknowledged"; ack: WriteAck } | { outcome: "conflict" };

const defaultWriteLimitMs = 30_000;

export const writeTimeoutError = () => new DOMException("The write timed out.", "TimeoutError");

export async function sendCloudWrite(write: CloudWrite): Promise<CloudWriteAnswer> {
  const authorization = await write.authorization();
  const limit = timeLimit(write.timeoutMs ?? defaultWriteLimitMs, write.signal, writeTimeoutError());
  try {
    const response = await write.fetch(write.url, {
      method: write.method,
      headers: [
        ["accept", "application/json"],
        ["content-type", "application/json"],
        ["authorization", authorization],
        ["idempotency-key", write.idempotencyKey],
      ],
      body: JSON.stringify(write.body),
      signal: limit.signal,
    });
    return { response, payload: jsonOrNull(await response.text()) };
  } catch (error) {
    if (limit.timedOut()) throw writeTimeoutError();
    throw error;
  } finally {
    limit.release();
  }
}

const retriableStatus = (status: number) => status === 401 || status === 408 || status === 429 || status >= 500;

/** Reads a write's answer: an acknowledgement or a version conflict; anything else throws a coded error. */
export function mapWriteAnswer(kind: WriteKind, { response, payload }: CloudWriteAnswer): WriteOutcome {
  const { status } = response;
  const code = errorCodeOf(payload);
  if (status === 409 && code === "idempotency_in_progress") throw new RetriableError(code);
  if (status === 409 && code === "metadata_version_conflict" && kind !== "favorite") return { outcome: "conflict" };
  if (status < 200 || status > 299) {
    const finalCode = code ?? `http_${status}`;
    if (status === 422) throw new SyncBugError(finalCode);
    if (finalCode === "idempotency_in_progress" || retriableStatus(status)) throw new RetriableError(finalCode);
    throw new NonRetriableError(finalCode);
  }
  const ack = WriteAck.safeParse(payload);
  if (!ack.success) throw new SyncBugError("invalid_write_ack");
  return { outcome: "acknowledged", ack: ack.data };
}
