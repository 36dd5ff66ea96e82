// Places in the shell that later screens fill: view contents, the count text,
// the right-hand panels, the dialogs, the "Add skill" menu and the collections
// navigation. Each renders nothing until its screen exists.
import type { ReactNode } from "react";
import type { SkillSummary } from "../../records";

const empty = (): ReactNode => null;

export const slots = {
  /** The current view's list (library views, review, upload, collections). */
  ViewContent: empty,
  /** The status line's count text of the current view. */
  CountText: empty,
  /** "Add skill" in the header. */
  AddSkillMenu: empty as (props: { isDisabled: boolean }) => ReactNode,
  /** The skill details panel with its metadata editor. */
  DetailsPanel: empty,
  /** The metadata editor, in place of the details panel's body while it is open. */
  MetadataEditor: empty,
  /** The details panel's collections menu for the shown skill. */
  CollectionsMenu: empty as (props: { skill: SkillSummary }) => ReactNode,
  /** "Review details" beside the review list. */
  ReviewDetailsPanel: empty,
  /** The sidebar's collections navigation. */
  CollectionsNavigation: empty as (props: { collapsed: boolean }) => ReactNode,
  /** Always mounted; each opens on its own flag. */
  SettingsDialog: empty,
  PlacementDialog: empty,
  GithubDialog: empty,
  ChangePlanDialog: empty,
};
