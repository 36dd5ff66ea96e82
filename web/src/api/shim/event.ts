// Page-local event fan-out. The shell calls `__QUENMARROW_EVENT__(name,
// payload)`; listeners are kept here, so listening and unlistening never make
// a call to the shell. Outside the shell nothing is ever delivered.
import { bridgeWindow } from "./bridge";

export type EventListener = (payload: unknown) => void;
export type Unlisten = () => void;

const listeners = new Map<string, Set<EventListener>>();

function deliver(eventName: unknown, payload: unknown): void {
  if (typeof eventName !== "string") return;
  const set = listeners.get(eventName);
  if (!set) return;
  // A copy: a listener may unlisten while the event is being delivered.
  for (const listener of [...set]) {
    try {
      listener(payload);
    } catch {
      // One failing listener must not keep the others from the event.
    }
  }
}

function installDeliverer(): void {
  const win = bridgeWindow();
  if (win.__QUENMARROW_EVENT__ !== deliver) win.__QUENMARROW_EVENT__ = deliver;
}

export async function listen(eventName: string, listener: EventListener): Promise<Unlisten> {
  installDeliverer();
  let set = listeners.get(eventName);
  if (!set) {
    set = new Set();
    listeners.set(eventName, set);
  }
  // Wrapped so the same function can be registered twice and removed once each.
  const entry: EventListener = (payload) => listener(payload);
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}
