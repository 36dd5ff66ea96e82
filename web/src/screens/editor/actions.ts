// What the shell does for the metadata editor: opening it on a skill, taking
// back the state and detail an edit produced, and closing it. The hand-over
// sets the selection itself, since selecting a skill would cancel the pending
// staged import that a save completes.
import { toast } from "../../app/toaster";
import type { AppState, ChangePlan, SkillDetail } from "../../records";
import { errorText } from "../errorText";
import type { ShellContext } from "../shell/context";

export interface EditorActionDeps {
  cancelPendingImport(): Promise<boolean>;
}

export interface EditorActions {
  /** Opens the editor on `localId`, by default the selected skill's. */
  openMetadataEditor(localId?: string): Promise<void>;
  /** Cancel and the close button: the pending staged import goes first. */
  closeMetadataEditor(): Promise<void>;
  handOverEdit(state: AppState, detail: SkillDetail): void;
  closePlacement(): void;
}

const importedSkillOf = (plan: ChangePlan) =>
  plan.operations.find((operation) => operation.type === "commit_import")?.skillId ?? null;

export function createEditorActions(context: ShellContext, deps: EditorActionDeps): EditorActions {
  const { api, get, set, setLocalState, kept } = context;

  async function openMetadataEditor(localId = kept.selectedLocalId ?? undefined) {
    if (localId === undefined) return;
    if (!(await deps.cancelPendingImport())) return;
    let detail;
    try {
      detail = await api.getSkillDetail(localId);
    } catch (error) {
      toast.error("Could not open the metadata editor", { description: errorText(error) });
      return;
    }
    kept.detailRequest += 1;
    kept.selectedLocalId = localId;
    set({
      selection: { source: "local", id: localId },
      skillDetail: detail,
      viewedRevision: null,
      metadataEditorOpen: true,
      ...(get().route.view === "review" ? { route: { view: "mac" as const } } : {}),
    });
  }

  async function closeMetadataEditor() {
    if (await deps.cancelPendingImport()) set({ metadataEditorOpen: false });
  }

  function handOverEdit(state: AppState, detail: SkillDetail) {
    const before = get().skillDetail?.skill.id ?? null;
    const skillId = detail.skill.id;
    setLocalState(state);
    kept.detailRequest += 1;
    kept.selectedLocalId = skillId;
    set({ selection: { source: "local", id: skillId }, skillDetail: detail, viewedRevision: null });
    const pending = get().pendingImport;
    if (pending && importedSkillOf(pending) === skillId && detail.metadata !== null) {
      set({ pendingImport: null, plan: pending, metadataEditorOpen: false });
    } else if (before !== skillId) {
      set({ metadataEditorOpen: false });
    }
  }

  return { openMetadataEditor, closeMetadataEditor, handOverEdit, closePlacement: () => set({ placementOpen: false }) };
}
