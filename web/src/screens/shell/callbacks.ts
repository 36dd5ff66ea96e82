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
  confirmChangePlan(): Promise<void>;
  cancelChangePlan(): Promise<void>;
  /** The import flow of a folder dropped on the window. */
  enterImport(plan: ChangePlan): Promise<void>;
  /** Cancels a staged import waiting for metadata; false when that failed. */
  cancelPendingImport(): Promise<boolean>;
  /** Asks for a plan and shows it; a failure sets the attention message. */
  preparePlan(prepare: () => Promise<ChangePlan>): Promise<void>;
  importFolder(): Promise<void>;
  importFromGithub(): Promise<void>;
  openGithubDialog(): void;
  closeGithubDialog(): void;
  setGithubUrl(text: string): void;
  openMetadataEditor(): void;
  openPlacement(): void;
  viewRevision(contentHash: string | null): void;
  unpinCloudRevision(localSkillId: string): Promise<void>;
  /** Uploads under another cloud name; true when the core took it. */
  setCloudUploadSlug(localSkillId: string, slug: string): Promise<boolean>;
  publishSkills(skillIds: string[]): void;
  retryUploads(): void;
  renameUpload(skillId: string, slug: string): void;
  startSyncRuntime(): () => void;
}

export function createCallbacks(_context: ShellContext): ShellCallbacks {
  const nothing = () => {};
  const done = async () => {};
  return {
    downloadCloudSkills: done,
    updateCloudSkills: done,
    checkForCloudUpdates: done,
    showChangePlan: nothing,
    confirmChangePlan: done,
    cancelChangePlan: done,
    enterImport: done,
    cancelPendingImport: async () => true,
    preparePlan: done,
    importFolder: done,
    importFromGithub: done,
    openGithubDialog: nothing,
    closeGithubDialog: nothing,
    setGithubUrl: nothing,
    openMetadataEditor: nothing,
    openPlacement: nothing,
    viewRevision: nothing,
    unpinCloudRevision: done,
    setCloudUploadSlug: async () => false,
    publishSkills: nothing,
    retryUploads: nothing,
    renameUpload: nothing,
    startSyncRuntime: () => nothing,
  };
}
