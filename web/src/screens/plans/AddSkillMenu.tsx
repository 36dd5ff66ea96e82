// "Add skill" in the shell's header: a folder import or a GitHub address.
import { Button, Menu, MenuItem } from "../../ui";
import { useShellStore } from "../shell/useShell";

export function AddSkillMenu({ isDisabled }: { isDisabled: boolean }) {
  const store = useShellStore();
  return (
    <Menu
      label="Add skill"
      trigger={
        <Button variant="primary" size="sm" icon="plus" isDisabled={isDisabled}>
          Add skill
        </Button>
      }
    >
      <MenuItem id="folder" onAction={() => void store.callbacks.importFolder()}>
        Import folder…
      </MenuItem>
      <MenuItem id="github" onAction={() => store.callbacks.openGithubDialog()}>
        From GitHub URL…
      </MenuItem>
    </Menu>
  );
}
