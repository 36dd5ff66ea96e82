// Waiting for a first load: a collection's preload starts it, and the load
// ends once the collection is no longer loading (ready, failed or cleaned up).
import type { CollectionStatus } from "../store";

export interface Loadable {
  readonly status: CollectionStatus;
  onStatus(listener: (status: CollectionStatus) => void): () => void;
  preload(): Promise<void>;
}

const settled = (status: string) => status !== "idle" && status !== "loading";
export const broken = (status: string) => status === "error" || status === "crashed";

export async function firstLoad(member: Loadable): Promise<void> {
  await member.preload();
  if (settled(member.status)) return;
  await new Promise<void>((resolve) => {
    const off = member.onStatus((status) => {
      if (!settled(status)) return;
      off();
      resolve();
    });
  });
}

/** `work`, or a rejection once `ms` have passed; the timer ends either way. */
export function withinTime<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error("preload_timed_out")), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}
