// When a failed transaction is tried again, and whether it is at all.
import { NonRetriableError, SyncBugError } from "../../../cloud/errors";

export type RetryDecision = "retry" | "fail";

const endingStatuses = ["400", "401", "403", "422"];

const isAbort = (error: unknown) => error instanceof Error && error.name === "AbortError";

/** The engine's own rule, used when the program leaves the decision to it. */
export function engineDecision(error: unknown): RetryDecision {
  if (error instanceof NonRetriableError || error instanceof SyncBugError || isAbort(error)) return "fail";
  const text = error instanceof Error ? error.message : String(error);
  return endingStatuses.some((status) => text.includes(status)) ? "fail" : "retry";
}

/** min(1 s × 2^n, 60 s) plus up to 30 % of it at random. */
export function retryDelayMs(retryCount: number, random: () => number = Math.random): number {
  const base = Math.min(1000 * 2 ** retryCount, 60_000);
  return base + base * 0.3 * random();
}
