// Drives one sync runtime from the shell's inputs: started while signed in
// with at least one organization, in the main window of the desktop shell;
// restarted with back-off when it becomes unavailable; stopped when the
// inputs change. The runtime's module and the window module are loaded on
// first use only.
import { desktopApi } from "../../api/desktopApi";
import { isDesktopShell } from "../../api/shim/bridge";
import { DomainError } from "../../errors";
import type { AppState } from "../../records";
import { installedCloudSkills } from "./installedRows";
import { syncRetryDelay } from "./retryDelay";
import type { DesktopSyncHandle, DesktopSyncStatus, StartDesktopSync, SyncApi } from "./types";

export interface ControllerInputs {
  signedIn: boolean;
  organizationIds: readonly string[];
  appState: AppState | null;
  /** True while the configuration is not loaded yet. */
  autoUpdate: boolean;
}

export interface ControllerOptions {
  api?: SyncApi;
  loadRuntime?: () => Promise<StartDesktopSync>;
  windowLabel?: () => Promise<string | null>;
  inDesktopShell?: () => boolean;
  onStatus?: (status: DesktopSyncStatus | null) => void;
  onInstalled?: () => void;
}

/** After a runtime ready this long, the restart back-off starts over. */
export const backoffResetMs = 900_000;

const loadStartDesktopSync = () => import("./startDesktopSync").then((module) => module.startDesktopSync);
const readWindowLabel = () => import("../../api/shim/window").then((module) => module.currentWindowLabel());

export class DesktopSyncController {
  private inputs: ControllerInputs = { signedIn: false, organizationIds: [], appState: null, autoUpdate: true };
  private runKey = "";
  private active = false;
  /** Raised at every stop; work of an older run changes nothing. */
  private run = 0;
  private runtime: DesktopSyncHandle | null = null;
  private latest: DesktopSyncStatus | null = null;
  private restart: ReturnType<typeof setTimeout> | null = null;
  private restarts = 0;
  private readySince: number | null = null;

  constructor(private readonly options: ControllerOptions = {}) {}

  status(): DesktopSyncStatus | null {
    return this.latest;
  }

  update(inputs: ControllerInputs): void {
    const previous = this.inputs;
    this.inputs = inputs;
    const ids = [...new Set(inputs.organizationIds)].sort();
    const key = JSON.stringify([inputs.signedIn, ids]);
    if (key !== this.runKey) {
      this.runKey = key;
      this.halt();
      this.restarts = 0;
      const shell = (this.options.inDesktopShell ?? isDesktopShell)();
      this.active = inputs.signedIn && ids.length > 0 && shell;
      if (this.active) void this.launch(this.run, ids);
      return;
    }
    if (inputs.appState !== previous.appState) this.runtime?.setInstalled(installedCloudSkills(inputs.appState));
    if (inputs.autoUpdate && !previous.autoUpdate) this.runtime?.recheckInstalls();
  }

  dispose(): void {
    this.runKey = "";
    this.active = false;
    this.halt();
  }

  private halt(): void {
    this.run += 1;
    if (this.restart) clearTimeout(this.restart);
    this.restart = null;
    const runtime = this.runtime;
    this.runtime = null;
    this.readySince = null;
    void runtime?.stop().catch(() => {});
    if (this.latest !== null) this.publish(null);
  }

  private publish(status: DesktopSyncStatus | null): void {
    this.latest = status;
    try {
      this.options.onStatus?.(status);
    } catch {
      // A failing listener does not change the controller.
    }
  }

  private async launch(run: number, organizationIds: string[]): Promise<void> {
    const label = await (this.options.windowLabel ?? readWindowLabel)().catch(() => null);
    if (run !== this.run || label !== "main") return;
    let handle: DesktopSyncHandle;
    const attempt = run;
    try {
      const start = await (this.options.loadRuntime ?? loadStartDesktopSync)();
      if (run !== this.run) return;
      handle = await start({
        api: this.options.api ?? desktopApi,
        organizationIds,
        installed: installedCloudSkills(this.inputs.appState),
        autoUpdate: () => this.inputs.autoUpdate,
        onStatus: (status) => {
          if (attempt === this.run) this.onRuntimeStatus(status);
        },
        onInstalled: () => {
          if (attempt === this.run) this.options.onInstalled?.();
        },
      });
    } catch (error) {
      if (run !== this.run) return;
      if (error instanceof DomainError && error.code === "AUTH") return;
      this.scheduleRestart();
      return;
    }
    if (run !== this.run) {
      void handle.stop().catch(() => {});
      return;
    }
    this.runtime = handle;
    if (handle.status().state === "unavailable") this.scheduleRestart();
  }

  private onRuntimeStatus(status: DesktopSyncStatus): void {
    this.publish(status);
    if (status.state === "ready" && this.readySince === null) this.readySince = Date.now();
    if (status.state === "unavailable") this.scheduleRestart();
  }

  private scheduleRestart(): void {
    if (this.restart !== null || !this.active) return;
    // The stopped runtime's last report belongs to this run; the next run ignores it.
    this.run += 1;
    const run = this.run;
    const runtime = this.runtime;
    this.runtime = null;
    void runtime?.stop().catch(() => {});
    if (this.readySince !== null && Date.now() - this.readySince >= backoffResetMs) this.restarts = 0;
    this.readySince = null;
    const delay = syncRetryDelay(this.restarts);
    this.restarts += 1;
    const ids = JSON.parse(this.runKey)[1] as string[];
    this.restart = setTimeout(() => {
      this.restart = null;
      void this.launch(run, ids);
    }, delay);
  }
}
