// Online when the web view reports a connection or the page is visible; woken
// by "online" and "visibilitychange".
export interface Connectivity {
  isOnline(): boolean;
  /** Calls `listener` whenever connectivity may have returned; answers the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

export function browserConnectivity(): Connectivity {
  const hasWindow = typeof window !== "undefined" && typeof document !== "undefined";
  return {
    isOnline() {
      const online = typeof navigator === "undefined" || navigator.onLine !== false;
      const visible = typeof document === "undefined" || document.visibilityState === "visible";
      return online || visible;
    },
    subscribe(listener) {
      if (!hasWindow) return () => {};
      window.addEventListener("online", listener);
      document.addEventListener("visibilitychange", listener);
      return () => {
        window.removeEventListener("online", listener);
        document.removeEventListener("visibilitychange", listener);
      };
    },
  };
}
