// What the store's action modules share: the command client, the state with
// its setters, and the values kept outside rendering. Only store.ts builds one.
import type { DesktopApi } from "../../api";
import type { AppState, FolderConfiguration } from "../../records";
import type { ShellState } from "./state";

export interface Kept {
  /** Every detail request takes the next number; only the latest answer is used. */
  detailRequest: number;
  /** The configuration's autoUpdate, true while there is no configuration. */
  autoUpdate: boolean;
  manualCheckRunning: boolean;
  lastLocalState: AppState | null;
  selectedLocalId: string | null;
  /** Bumped at every sign-in change; work begun under an older one stops. */
  session: number;
}

export interface ShellContext {
  api: DesktopApi;
  get(): ShellState;
  set(patch: Partial<ShellState>): void;
  setLocalState(state: AppState | null): void;
  setConfiguration(configuration: FolderConfiguration | null): void;
  kept: Kept;
  /** Loads a skill's detail under a new request number; `reportFailure` false keeps failures silent. */
  loadDetail(localId: string, reportFailure: boolean): Promise<void>;
}
