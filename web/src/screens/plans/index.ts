// Change plans and imports: the wording of plans, the flows over the command
// client, and the dialogs and menu that fill the shell's slots.
import { slots } from "../shell/slots";
import { AddSkillMenu } from "./AddSkillMenu";
import { ChangePlanDialog } from "./ChangePlanDialog";
import { GithubDialog } from "./GithubDialog";

export { describeOperation, planText, planTitle, revisionName, type OperationLine, type Segment } from "./describe";
export { ChangePlanDialog, PlanOperations, Segments } from "./ChangePlanDialog";
export { createPlanFlows, type PlanFlows } from "./flows";

export function installPlanSlots(): void {
  slots.ChangePlanDialog = ChangePlanDialog;
  slots.GithubDialog = GithubDialog;
  slots.AddSkillMenu = AddSkillMenu;
}
