// What the settings dialog changes through the shell: the projects and the
// automatic-update switch. Each runs under the busy flag; a failure keeps the
// previous projects or configuration and says why.
import { toast } from "../../app/toaster";
import type { FolderConfiguration, Project } from "../../records";
import { errorText } from "../errorText";
import type { ShellContext } from "../shell/context";

export interface SettingsActions {
  addProject(): Promise<void>;
  removeProject(projectId: string): Promise<void>;
  setProjectAgents(projectId: string, agentIds: string[]): Promise<void>;
  setAutoUpdate(enabled: boolean): Promise<void>;
}

export function createSettingsActions(context: ShellContext): SettingsActions {
  const { api, set } = context;

  async function busyRun<T>(call: () => Promise<T>, use: (answer: T) => void, failureTitle: string): Promise<boolean> {
    set({ busy: true });
    try {
      use(await call());
      return true;
    } catch (error) {
      toast.error(failureTitle, { description: errorText(error) });
      return false;
    } finally {
      set({ busy: false });
    }
  }

  const projects = (call: () => Promise<Project[]>, failureTitle: string) =>
    busyRun(call, (answer) => set({ projects: answer }), failureTitle).then(() => undefined);

  return {
    addProject: () => projects(() => api.addProject(), "Could not add the project"),
    removeProject: (projectId) => projects(() => api.removeProject(projectId), "Could not remove the project"),
    setProjectAgents: (projectId, agentIds) =>
      projects(() => api.setProjectAgents(projectId, agentIds), "Could not update the project"),
    async setAutoUpdate(enabled) {
      const changed = await busyRun<FolderConfiguration>(
        () => api.setAutoUpdate(enabled),
        (configuration) => context.setConfiguration(configuration),
        "Could not change automatic updates",
      );
      if (changed) toast.success(enabled ? "Downloaded skills stay up to date" : "Automatic updates are off");
    },
  };
}
