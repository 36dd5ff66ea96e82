// Placement targets and the keys that tell them apart, for ticked rows and for
// the places a skill already has.
import type { PlacementTarget } from "../../api/inputs";
import type { Placement } from "../../records";

export function targetKey(target: PlacementTarget): string {
  return target.kind === "agent" ? `agent:${target.agentId}` : `project:${target.projectId}:${target.agentId}`;
}

export function placementKey(placement: Placement): string {
  return targetKey(
    placement.projectId !== null
      ? { kind: "project", projectId: placement.projectId, agentId: placement.agentId }
      : { kind: "agent", agentId: placement.agentId },
  );
}
