// Which organization an upload goes to, and whether publishing is possible.
import type { Organization } from "../../records";

export interface UploadTarget {
  /** The organizations whose role lets the user publish. */
  publishable: Organization[];
  target: Organization | null;
  canPublish: boolean;
  /** Whether the view offers a choice between publishable organizations. */
  showChoice: boolean;
}

export function uploadTarget(organizations: readonly Organization[], picked: string | null): UploadTarget {
  const publishable = organizations.filter((organization) => organization.role !== "member");
  const target =
    publishable.find((organization) => organization.id === picked) ??
    publishable.find((organization) => organization.personal) ??
    publishable[0] ??
    null;
  return {
    publishable,
    target,
    canPublish: organizations.length === 0 || target !== null,
    showChoice: publishable.length > 1 && target !== null,
  };
}

export function uploadText(target: Organization | null): string {
  return (
    "These skills are only on this computer. Choose the ones to add to " +
    (target ? `the ${target.name}` : "your personal") +
    " cloud library. Skills you leave unchecked stay on this computer and are not uploaded."
  );
}
