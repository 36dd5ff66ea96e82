// Only the main window runs the sync, so its write queues lead at once.
import type { Leadership } from "../queue";

export function singleWindowLeadership(): Leadership {
  const listeners = new Set<(leader: boolean) => void>();
  let leader = false;
  return {
    isLeader: () => leader,
    async requestLeadership() {
      if (!leader) {
        leader = true;
        for (const listener of [...listeners]) listener(true);
      }
      return true;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
