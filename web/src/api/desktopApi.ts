// The command client: one method per native command (61), each a single
// checked call. Results reach the screens only after their check; a method
// whose check is EmptyResult resolves to nothing.
import {
  AppState,
  AutomaticInstallOutcome,
  ChangePlan,
  CloudAccessToken,
  CloudSession,
  CloudSyncAccount,
  CloudUpdateSummary,
  ConfirmResult,
  EmptyResult,
  FolderConfiguration,
  Organization,
  Pack,
  Project,
  Publisher,
  PublishSkillsResult,
  ReleaseStatus,
  RevisionSummary,
  ReviewItem,
  ScanResult,
  SkillCatalogMetadata,
  SkillDetail,
  SkillDocument,
  SkillSummary,
  SyncFetchResponse,
  UpdateCheckResult,
  z,
} from "../records";
import type {
  CloudRevisionTarget,
  CloudUpdateSelection,
  LocalChangeChoice,
  MatchSkillInput,
  PackInput,
  PlacementTarget,
  PublisherInput,
  ReadSkillDocumentOptions,
  ReorderPacksInput,
  SkillMetadataInput,
  SyncFetchRequest,
  UpdateConsent,
} from "./inputs";
import { invokeChecked } from "./invokeChecked";

const ProjectList = z.array(Project);
const ReviewList = z.array(ReviewItem);

const revisionTarget = (target: CloudRevisionTarget) => ({
  organizationId: target.organizationId,
  skillId: target.skillId,
  revisionId: target.revisionId,
  expectedHash: target.expectedHash,
});

export const desktopApi = {
  getAppState: () => invokeChecked("get_app_state", AppState),
  chooseLibrary: () => invokeChecked("choose_library", AppState),
  getFolderConfiguration: () => invokeChecked("get_folder_configuration", FolderConfiguration),
  findAgentFolders: () => invokeChecked("find_agent_folders", FolderConfiguration),
  chooseAgentFolder: (agentId: string) => invokeChecked("choose_agent_folder", FolderConfiguration, { agentId }),
  removeAgentFolder: (agentId: string) => invokeChecked("remove_agent_folder", FolderConfiguration, { agentId }),
  confirmAgentFolders: () => invokeChecked("confirm_agent_folders", FolderConfiguration),
  scanInventory: () => invokeChecked("scan_inventory", ScanResult),
  getSkillDetail: (skillId: string) => invokeChecked("get_skill_detail", SkillDetail, { skillId }),
  readSkillDocument: (skillId: string, options: ReadSkillDocumentOptions = {}) =>
    invokeChecked("read_skill_document", SkillDocument, {
      skillId,
      contentHash: options.contentHash ?? null,
      path: options.path ?? null,
    }),
  listPublishers: () => invokeChecked("list_publishers", z.array(Publisher)),
  savePublisher: (input: PublisherInput) => invokeChecked("save_publisher", Publisher, { input }),
  listPacks: () => invokeChecked("list_packs", z.array(Pack)),
  savePack: (input: PackInput) => invokeChecked("save_pack", Pack, { input }),
  reorderPacks: (input: ReorderPacksInput) => invokeChecked("reorder_packs", AppState, { input }),
  saveSkillMetadata: (input: SkillMetadataInput) =>
    invokeChecked("save_skill_metadata", SkillCatalogMetadata, { input }),
  matchSkillMetadata: (input: MatchSkillInput) => invokeChecked("match_skill_metadata", AppState, { input }),
  prepareImport: (skillId: string) => invokeChecked("prepare_import", ChangePlan, { skillId }),
  prepareUrlImport: (sourceUrl: string) => invokeChecked("prepare_url_import", ChangePlan, { sourceUrl }),
  chooseLocalSkillImport: () => invokeChecked("choose_local_skill_import", ChangePlan.nullable()),
  confirmChangePlan: (planId: string) => invokeChecked("confirm_change_plan", ConfirmResult.nullable(), { planId }),
  cancelChangePlan: (planId: string) => invokeChecked("cancel_change_plan", EmptyResult, { planId }),
  preparePlacement: (skillId: string, targets: PlacementTarget[]) =>
    invokeChecked("prepare_placement", ChangePlan, { skillId, targets }),
  prepareCloudDownload: (cloudSkillIds: string[]) =>
    invokeChecked("prepare_cloud_download", ChangePlan, { cloudSkillIds }),
  checkCloudUpdates: () => invokeChecked("check_cloud_updates", CloudUpdateSummary),
  applyCloudUpdates: (cloudSkillIds: CloudUpdateSelection) =>
    invokeChecked("apply_cloud_updates", ChangePlan, { cloudSkillIds }),
  resolveLocalChange: (reviewId: string, choice: LocalChangeChoice, reviewToken: string) =>
    invokeChecked("resolve_local_change", ChangePlan, { reviewId, choice, reviewToken }),
  resolveMetadataConflict: (reviewId: string, choice: LocalChangeChoice) =>
    invokeChecked("resolve_metadata_conflict", EmptyResult, { reviewId, choice }),
  applyUpdateReview: (reviewId: string, consent: UpdateConsent) =>
    invokeChecked("apply_update_review", ChangePlan, {
      reviewId,
      consent: { reviewToken: consent.reviewToken, candidateHash: consent.candidateHash },
    }),
  prepareRollback: (skillId: string) => invokeChecked("prepare_rollback", ChangePlan, { skillId }),
  unpinCloudRevision: (skillId: string) => invokeChecked("unpin_cloud_revision", AppState, { skillId }),
  keepInstalledRevision: (reviewId: string, reviewToken: string) =>
    invokeChecked("keep_installed_revision", ReviewList, { reviewId, reviewToken }),
  dismissReview: (reviewId: string) => invokeChecked("dismiss_review", ReviewList, { reviewId }),
  setAutoUpdate: (enabled: boolean) => invokeChecked("set_auto_update", FolderConfiguration, { enabled }),
  retryCloudUploads: () => invokeChecked("retry_cloud_uploads", AppState),
  listUnpublishedSkills: () => invokeChecked("list_unpublished_skills", z.array(SkillSummary)),
  publishSkills: (skillIds: string[], organizationId?: string | null) =>
    invokeChecked("publish_skills", PublishSkillsResult, { skillIds, organizationId: organizationId ?? null }),
  setCloudUploadSlug: (skillId: string, slug: string) =>
    invokeChecked("set_cloud_upload_slug", AppState, { skillId, slug }),
  preparePlacementMigration: () => invokeChecked("prepare_placement_migration", ChangePlan),
  listProjects: () => invokeChecked("list_projects", ProjectList),
  addProject: () => invokeChecked("add_project", ProjectList),
  removeProject: (projectId: string) => invokeChecked("remove_project", ProjectList, { projectId }),
  setProjectAgents: (projectId: string, agentIds: string[]) =>
    invokeChecked("set_project_agents", ProjectList, { projectId, agentIds }),
  listReviewItems: () => invokeChecked("list_review_items", ReviewList),
  saveExternalChange: (reviewId: string, reviewToken: string) =>
    invokeChecked("save_external_change", ChangePlan, { reviewId, reviewToken }),
  listRevisions: (skillId: string) => invokeChecked("list_revisions", z.array(RevisionSummary), { skillId }),
  prepareRestore: (skillId: string, contentHash: string) =>
    invokeChecked("prepare_restore", ChangePlan, { skillId, contentHash }),
  refreshReview: () => invokeChecked("refresh_review", ReviewList),
  getReleaseStatus: () => invokeChecked("get_release_status", ReleaseStatus),
  checkForUpdate: () => invokeChecked("check_for_update", UpdateCheckResult),
  installUpdate: (expectedVersion: string) => invokeChecked("install_update", EmptyResult, { expectedVersion }),
  cloudSession: () => invokeChecked("cloud_session", CloudSession),
  cloudSignIn: () => invokeChecked("cloud_sign_in", CloudSession),
  cloudAccessToken: () => invokeChecked("cloud_access_token", CloudAccessToken),
  cloudSignOut: () => invokeChecked("cloud_sign_out", CloudSession),
  cloudSyncAccount: () => invokeChecked("cloud_sync_account", CloudSyncAccount),
  cloudSyncFetch: (request: SyncFetchRequest) => invokeChecked("cloud_sync_fetch", SyncFetchResponse, { request }),
  installCloudRevision: (target: CloudRevisionTarget) =>
    invokeChecked("install_cloud_revision", ChangePlan, revisionTarget(target)),
  automaticCloudInstall: (target: CloudRevisionTarget) =>
    invokeChecked("cloud_automatic_install", AutomaticInstallOutcome, revisionTarget(target)),
  cloudLibrary: () => invokeChecked("cloud_library", AppState.nullable()),
  cloudOrganizations: () => invokeChecked("cloud_organizations", z.array(Organization).nullable()),
} as const;

export type DesktopApi = typeof desktopApi;
