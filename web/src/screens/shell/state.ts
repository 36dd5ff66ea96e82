// The shell's state: everything that crosses screens, as one plain record
// that only the store replaces. Initial values are the ones a fresh window
// starts from; sign-out returns the library part of it to these.
import type {
  AppState,
  ChangePlan,
  CloudSession,
  FolderConfiguration,
  Organization,
  Project,
  ReviewItem,
  SkillDetail,
  SkillSummary,
} from "../../records";

export type SignInState = "unknown" | "in" | "out" | "unsupported";

export type View = "skills" | "publishers" | "packs" | "favorites" | "mac" | "review" | "upload" | "collections";

export interface Route {
  view: View;
  publisherId?: string;
  packId?: string;
  collectionId?: string;
}

export type ListSource = "cloud" | "local";

export interface Selection {
  source: ListSource;
  id: string;
}

export type SettingsSection = "folders" | "account" | (string & {});

export interface ShellState {
  signIn: SignInState;
  signInMessage: string | null;
  cloudLibrary: AppState | null;
  organizations: Organization[];
  /** "all" or an organization id. */
  organizationFilter: string;
  localState: AppState | null;
  folderConfiguration: FolderConfiguration | null;
  projects: Project[];
  route: Route;
  search: string;
  selection: Selection | null;
  skillDetail: SkillDetail | null;
  viewedRevision: string | null;
  metadataEditorOpen: boolean;
  editingCollectionId: string | null;
  reviewItems: ReviewItem[];
  selectedReviewId: string | null;
  plan: ChangePlan | null;
  pendingImport: ChangePlan | null;
  placementOpen: boolean;
  githubOpen: boolean;
  githubUrl: string;
  /** The GitHub source is being fetched; a repeated submit waits for its answer. */
  githubPreparing: boolean;
  settingsOpen: boolean;
  settingsSection: SettingsSection;
  busy: boolean;
  /** A scan on demand runs (under busy), so its button can show it. */
  scanning: boolean;
  downloading: readonly string[];
  attention: string | null;
  unpublished: SkillSummary[];
  uploadBusy: boolean;
  checkingUpdates: boolean;
}

export const initialShellState: ShellState = {
  signIn: "unknown",
  signInMessage: null,
  cloudLibrary: null,
  organizations: [],
  organizationFilter: "all",
  localState: null,
  folderConfiguration: null,
  projects: [],
  route: { view: "skills" },
  search: "",
  selection: null,
  skillDetail: null,
  viewedRevision: null,
  metadataEditorOpen: false,
  editingCollectionId: null,
  reviewItems: [],
  selectedReviewId: null,
  plan: null,
  pendingImport: null,
  placementOpen: false,
  githubOpen: false,
  githubUrl: "",
  githubPreparing: false,
  settingsOpen: false,
  settingsSection: "folders",
  busy: false,
  scanning: false,
  downloading: [],
  attention: null,
  unpublished: [],
  uploadBusy: false,
  checkingUpdates: false,
};

export function signInStateOf(session: CloudSession): SignInState {
  if (session.state === "unsupported_platform") return "unsupported";
  return session.signedIn ? "in" : "out";
}

export const viewTitles: Readonly<Record<View, string>> = {
  skills: "Skills",
  publishers: "Publishers",
  packs: "Packs",
  favorites: "Favorites",
  mac: "On this computer",
  review: "Review",
  upload: "Upload to cloud",
  collections: "Collections",
};
