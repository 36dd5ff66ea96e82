// Callbacks the shell hands to screens whose flows arrive with later work:
// downloads, updates and checks; plans and imports; the metadata editor;
// uploads and retries; the sync runtime. Until a flow lands, its callback does
// nothing, so the controls that call it are already wired.
import type { ChangePlan } from "../../records";
import type { ShellContext } from "./context";

export interface ShellCallbacks {
  downloadCloudSkills(cloudSkillIds: string[]): Promise<void>;
  updateCloudSkills(cloudSkillIds: "all" | string[]): Promise<void>;
  checkForCloudUpdates(): Promise<void>;
  showChangePlan(plan: ChangePlan): void;
  confirmChangePlan(): void;
  cancelChangePlan(): void;
  enterImport(plan: ChangePlan): void;
  /** Cancels a staged import waiting for metadata; false when that failed. */
  cancelPendingImport(): Promise<boolean>;
  openMetadataEditor(): void;
  publishSkills(skillIds: string[]): void;
  retryUploads(): void;
  renameUpload(skillId: string, slug: string): void;
  startSyncRuntime(): () => void;
}

export function createCallbacks(_context: ShellContext): ShellCallbacks {
  const nothing = () => {};
  return {
    downloadCloudSkills: async () => {},
    updateCloudSkills: async () => {},
    checkForCloudUpdates: async () => {},
    showChangePlan: nothing,
    confirmChangePlan: nothing,
    cancelChangePlan: nothing,
    enterImport: nothing,
    cancelPendingImport: async () => true,
    openMetadataEditor: nothing,
    publishSkills: nothing,
    retryUploads: nothing,
    renameUpload: nothing,
    startSyncRuntime: () => nothing,
  };
}
