// The delete confirmations and the new-collection dialog.
import { useState } from "react";
import { Button, Dialog } from "../../ui";
import { useCollectionsModel } from "./context";
import { quoted } from "./errorTexts";
import { checkedName, maxNameLength } from "./state";

export type DeleteTarget = { kind: "collection" | "folder"; id: string; name: string };

export function DeleteDialog({
  target,
  onClose,
  beforeDelete,
}: {
  target: DeleteTarget | null;
  onClose: () => void;
  /** Runs first, e.g. to leave the page of the collection being deleted. */
  beforeDelete?: (target: DeleteTarget) => void;
}) {
  const model = useCollectionsModel();
  const folder = target?.kind === "folder";
  return (
    <Dialog
      isOpen={target !== null}
      onOpenChange={(open) => !open && onClose()}
      size="sm"
      className="qm-collections"
      title={folder ? `Delete the folder ${quoted(target?.name ?? "")}?` : `Delete ${quoted(target?.name ?? "")}?`}
    >
      <p>
        {folder
          ? "Its collections move out of the folder. No collections or skills are deleted."
          : "The collection is removed for you. The skills in it are not deleted and stay in your library."}
      </p>
      <div className="qm-dialog-actions">
        <Button variant="secondary" onPress={onClose}>
          Cancel
        </Button>
        <Button
          variant="destructive"
          onPress={() => {
            if (!target) return;
            beforeDelete?.(target);
            onClose();
            void (folder ? model.deleteFolder(target.id) : model.deleteCollection(target.id));
          }}
        >
          {folder ? "Delete folder" : "Delete collection"}
        </Button>
      </div>
    </Dialog>
  );
}

export function NewCollectionDialog({
  isOpen,
  skill,
  onClose,
}: {
  isOpen: boolean;
  skill: { id: string; title: string } | null;
  onClose: () => void;
}) {
  const model = useCollectionsModel();
  const [name, setName] = useState("");
  const close = () => {
    setName("");
    onClose();
  };
  const valid = checkedName(name) !== null;
  return (
    <Dialog isOpen={isOpen} onOpenChange={(open) => !open && close()} size="sm" title="New collection" className="qm-collections">
      <p>
        {skill
          ? `${quoted(skill.title)} will be added to it. Only you can see your collections.`
          : "Only you can see your collections."}
      </p>
      <label className="qm-field">
        <span className="qm-label">Name</span>
        <input
          className="qm-input"
          value={name}
          placeholder="My collection"
          maxLength={maxNameLength}
          autoFocus
          onChange={(event) => setName(event.target.value)}
        />
      </label>
      <div className="qm-dialog-actions">
        <Button variant="secondary" onPress={close}>
          Cancel
        </Button>
        <Button
          isDisabled={!valid}
          onPress={() => {
            model.createCollection(name, null, skill ?? undefined);
            close();
          }}
        >
          Create
        </Button>
      </div>
    </Dialog>
  );
}
