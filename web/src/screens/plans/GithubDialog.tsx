// The GitHub import dialog: an address, trimmed, becomes an import plan. The
// text is the shell's, so it is still there at the next opening. While the
// source is fetched the dialog says so and its button waits.
import { Button, Dialog, TextField } from "../../ui";
import { useShellState, useShellStore } from "../shell/useShell";

export function GithubDialog() {
  const store = useShellStore();
  const { githubOpen, githubUrl, githubPreparing } = useShellState();
  const empty = githubUrl.trim() === "";
  return (
    <Dialog
      isOpen={githubOpen}
      onOpenChange={(open) => !open && store.callbacks.closeGithubDialog()}
      title="Import from GitHub URL"
      closeLabel="Close"
    >
      <form
        className="qm-dialog-form"
        aria-busy={githubPreparing || undefined}
        onSubmit={(event) => {
          event.preventDefault();
          void store.callbacks.importFromGithub();
        }}
      >
        <p className="qm-dialog-text">Quenmarrow will inspect the source and prepare a change plan before importing it.</p>
        <TextField
          label="GitHub URL"
          autoFocus
          value={githubUrl}
          onChange={(text) => store.callbacks.setGithubUrl(text)}
          placeholder="https://github.com/owner/repository"
          description="Use a repository URL or a /tree/<branch>/<skill-path> URL."
        />
        <div className="qm-dialog-footer">
          {githubPreparing && (
            <span className="qm-dialog-progress" role="status">
              Inspecting the source…
            </span>
          )}
          <Button type="submit" variant="primary" isDisabled={empty || githubPreparing} pending={githubPreparing}>
            Prepare import plan
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
