// A signal that aborts when a time limit passes or the caller's own signal
// aborts, whichever comes first. `release` must run once the request is
// over, so neither the timer nor the listener outlives it.
export interface TimeLimit {
  signal: AbortSignal;
  timedOut(): boolean;
  release(): void;
}

export function timeLimit(ms: number, outer?: AbortSignal | null, reason?: unknown): TimeLimit {
  const controller = new AbortController();
  let expired = false;
  const timer = setTimeout(() => {
    expired = true;
    controller.abort(reason);
  }, ms);
  const follow = () => controller.abort(outer?.reason);
  if (outer?.aborted) follow();
  else outer?.addEventListener("abort", follow, { once: true });
  return {
    signal: controller.signal,
    timedOut: () => expired,
    release() {
      clearTimeout(timer);
      outer?.removeEventListener("abort", follow);
    },
  };
}
