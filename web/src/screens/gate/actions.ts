// The library gate's actions: choosing the library, the agent-folder
// operations, confirming and scanning. Each runs under the busy flag with the
// attention message cleared; a failure keeps the previous state and config.
// A press while busy is ignored, so a double press sends one command; only
// choosing the library may start while something else is busy.
import { toast } from "../../app/toaster";
import { errorText } from "../errorText";
import type { ShellContext } from "../shell/context";
import type { FolderConfiguration } from "../../records";

export interface GateActions {
  chooseLibrary(): Promise<void>;
  /** "Try again" on the library-unavailable screen. */
  retryLibrary(): Promise<void>;
  findAgentFolders(): Promise<void>;
  chooseAgentFolder(agentId: string): Promise<void>;
  setAgentEnabled(agentId: string, enabled: boolean): Promise<void>;
  confirmAgentFolders(): Promise<void>;
  scanInventory(): Promise<void>;
}

export function createGateActions(context: ShellContext, shell: { loadLibrary(): Promise<void> }): GateActions {
  const { api, get, set } = context;

  async function runBusy(work: () => Promise<void>) {
    set({ busy: true, attention: null });
    try {
      await work();
    } finally {
      set({ busy: false });
    }
  }

  const busyRun = (work: () => Promise<void>) => (get().busy ? Promise.resolve() : runBusy(work));

  // "Choose library" stays enabled while busy on the library-unavailable screen,
  // so it is kept from running twice by itself rather than by the busy flag.
  let choosing: Promise<void> | null = null;
  const chooseOnce = (work: () => Promise<void>) =>
    (choosing ??= runBusy(work).finally(() => {
      choosing = null;
    }));

  const fail = (title: string, error: unknown) => {
    set({ attention: errorText(error) });
    toast.error(title, { description: errorText(error) });
  };

  const folderOperation = (call: () => Promise<FolderConfiguration>, successTitle?: string) =>
    busyRun(async () => {
      try {
        context.setConfiguration(await call());
        if (successTitle) toast.success(successTitle);
      } catch (error) {
        fail("Could not update agent folders", error);
      }
    });

  return {
    chooseLibrary: () =>
      chooseOnce(async () => {
        const before = context.get().localState?.library.rootPath ?? null;
        try {
          const local = await api.chooseLibrary();
          context.setLocalState(local);
          const root = local.library.rootPath;
          if (root === null) return;
          context.setConfiguration(await api.getFolderConfiguration());
          set({ projects: await api.listProjects().catch(() => []) });
          if (root !== before) toast.success("Library folder selected");
        } catch (error) {
          fail("Could not choose a library folder", error);
        }
      }),
    async retryLibrary() {
      set({ attention: null });
      await shell.loadLibrary();
    },
    findAgentFolders: () => folderOperation(() => api.findAgentFolders(), "Known agent folders checked"),
    chooseAgentFolder: (agentId) => folderOperation(() => api.chooseAgentFolder(agentId)),
    setAgentEnabled: (agentId, enabled) =>
      folderOperation(() => (enabled ? api.chooseAgentFolder(agentId) : api.removeAgentFolder(agentId))),
    confirmAgentFolders: () =>
      busyRun(async () => {
        try {
          context.setConfiguration(await api.confirmAgentFolders());
        } catch (error) {
          fail("Could not confirm agent folders", error);
          return;
        }
        try {
          const result = await api.scanInventory();
          context.setLocalState(result.state);
          set({ settingsOpen: false });
          toast.success(`Folders confirmed · scanned ${result.scannedLocations} locations`);
        } catch (error) {
          set({ attention: errorText(error) });
          toast.error("Folders confirmed, but inventory scan failed", {
            // One full stop between the two sentences, whether or not the message ends with one.
            description: `${errorText(error).replace(/\.$/, "")}. Retry Scan agent folders when ready.`,
          });
        }
      }),
    scanInventory: () =>
      busyRun(async () => {
        set({ scanning: true });
        try {
          const result = await api.scanInventory();
          context.setLocalState(result.state);
          toast.success(`Scanned ${result.scannedLocations} locations`);
        } catch (error) {
          fail("Inventory scan failed", error);
        } finally {
          set({ scanning: false });
        }
      }),
  };
}
