// Installs pending revisions one at a time, in the order they were offered.
// A key (skill, revision, hash) is tried once per runtime unless the native
// core held it or sent it to review, which lets it be offered again later.
import type { AutomaticInstallOutcome } from "../../records";
import type { PendingInstallsView } from "./installed";
import type { PendingInstall } from "./types";

export interface AutomaticInstallerOptions {
  view: PendingInstallsView;
  install: (row: PendingInstall) => Promise<AutomaticInstallOutcome>;
  enabled: () => boolean;
  onInstalled?: (row: PendingInstall) => void;
  onInstallFailed?: (row: PendingInstall, error: unknown) => void;
}

export interface AutomaticInstaller {
  recheck(): void;
  dispose(): void;
}

const keyOf = (row: PendingInstall) => `${row.skillId}:${row.revisionId}:${row.expectedHash}`;

export function automaticInstaller(options: AutomaticInstallerOptions): AutomaticInstaller {
  const { view, install, enabled } = options;
  const attempted = new Set<string>();
  let chain: Promise<void> = Promise.resolve();
  let disposed = false;

  const notify = (call: () => void) => {
    try {
      call();
    } catch {
      // A failing listener does not stop the installs.
    }
  };

  async function run(row: PendingInstall, key: string): Promise<void> {
    const current = view.get(row.skillId);
    if (disposed || !enabled() || !current || current.revisionId !== row.revisionId || current.expectedHash !== row.expectedHash) {
      attempted.delete(key);
      return;
    }
    let outcome: AutomaticInstallOutcome;
    try {
      outcome = await install(current);
    } catch (error) {
      if (!disposed) notify(() => options.onInstallFailed?.(current, error));
      return;
    }
    if (outcome === "applied") {
      if (!disposed) notify(() => options.onInstalled?.(current));
    } else if (outcome === "held" || outcome === "needs_review") {
      attempted.delete(key);
    }
  }

  function offer(row: PendingInstall): void {
    if (disposed || !enabled()) return;
    const key = keyOf(row);
    if (attempted.has(key)) return;
    attempted.add(key);
    chain = chain.then(() => run(row, key));
  }

  const unsubscribe = view.subscribe((changes) => {
    for (const change of changes) if (change.type !== "delete") offer(change.value);
  });
  for (const row of view.values()) offer(row);

  return {
    recheck() {
      for (const row of view.values()) offer(row);
    },
    dispose() {
      disposed = true;
      unsubscribe();
    },
  };
}
