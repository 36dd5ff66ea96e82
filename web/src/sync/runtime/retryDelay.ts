// The back-off of runtime and user-collection restarts: 30 s doubling per
// attempt, never more than 15 minutes.
const firstDelayMs = 30_000;
const longestDelayMs = 900_000;

export function syncRetryDelay(attempt: number): number {
  return Math.min(longestDelayMs, firstDelayMs * 2 ** Math.max(0, attempt));
}
