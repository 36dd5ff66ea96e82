// How the collection screens reach their model: the app's model until a sync
// status gives it an account, or the one a host page passes in.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { SkillSummary } from "../../records";
import { useDerived, useShellState } from "../shell/useShell";
import { CollectionsModel, type CollectionsSnapshot } from "./model";
import { knownSkills, type Collection, type KnownSkill } from "./state";

/** Off until the sync runtime reports an account. */
export const appCollectionsModel = new CollectionsModel();

export const CollectionsModelContext = createContext<CollectionsModel>(appCollectionsModel);

export function useCollectionsModel(): CollectionsModel {
  return useContext(CollectionsModelContext);
}

export function useCollections(): CollectionsSnapshot {
  const model = useCollectionsModel();
  return useSyncExternalStore(model.subscribe, model.getSnapshot, model.getSnapshot);
}

/** The visible skills of the active organization. */
export function useOrganizationSkills(): SkillSummary[] {
  const derived = useDerived();
  const active = derived.activeOrganization?.id;
  return derived.visibleSkills.filter((skill) => skill.cloud && (!active || skill.cloud.organizationId === active));
}

export function useKnownSkills(): (collection: Collection) => KnownSkill[] {
  const state = useShellState();
  const skills = useOrganizationSkills();
  return (collection) => knownSkills(collection, skills, state.cloudLibrary);
}

/** A collection's skill count: its known skills with a catalog loaded, else all its ids. */
export function useSkillCount(): (collection: Collection) => number {
  const state = useShellState();
  const known = useKnownSkills();
  return (collection) => (state.cloudLibrary ? known(collection).length : collection.skillIds.length);
}
