// Callbacks the shell hands to screens whose flows arrive with later work:
// downloads, updates and checks; plans and imports; the metadata editor;
// uploads and retries; review decisions; projects and automatic updates;
// the sync runtime. Until a flow lands, its callback does
// nothing, so the controls that call it are already wired.
import type { DetailActions } from "../details/actions";
import type { EditorActions } from "../editor/actions";
import type { PlanFlows } from "../plans/flows";
import type { ReviewActions } from "../review/actions";
import type { SettingsActions } from "../settings/actions";
import type { UploadFlows } from "../upload/flows";
import type { ShellContext } from "./context";

export interface ShellCallbacks
  extends PlanFlows,
    DetailActions,
    EditorActions,
    UploadFlows,
    ReviewActions,
    SettingsActions {
  downloadCloudSkills(cloudSkillIds: string[]): Promise<void>;
  updateCloudSkills(cloudSkillIds: "all" | string[]): Promise<void>;
  checkForCloudUpdates(): Promise<void>;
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
    openMetadataEditor: done,
    closeMetadataEditor: done,
    handOverEdit: nothing,
    closePlacement: nothing,
    openPlacement: nothing,
    viewRevision: nothing,
    unpinCloudRevision: done,
    setCloudUploadSlug: async () => false,
    publishSkills: done,
    retryUploads: done,
    renameUpload: nothing,
    selectReview: nothing,
    resolveLocalChange: done,
    resolveMetadataConflict: done,
    applyUpdateReview: done,
    keepInstalledRevision: done,
    dismissReview: done,
    saveExternalChange: done,
    addProject: done,
    removeProject: done,
    setProjectAgents: done,
    setAutoUpdate: done,
    startSyncRuntime: () => nothing,
  };
}
