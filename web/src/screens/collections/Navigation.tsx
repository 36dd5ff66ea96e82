// The sidebar's collections: "All collections", each folder folding its
// collections, then the collections without a folder. Hidden while off.
import { useRef, useState } from "react";
import { Button as AriaButton } from "react-aria-components";
import { Menu, MenuItem, SidebarItem, SidebarSection } from "../../ui";
import { useShellState, useShellStore } from "../shell/useShell";
import { useCollections, useCollectionsModel, useSkillCount } from "./context";
import { DeleteDialog, type DeleteTarget } from "./dialogs";
import { NameField } from "./NameField";
import type { Collection, Folder } from "./state";

const skillLabel = (name: string, n: number) => `${name}, ${n} ${n === 1 ? "skill" : "skills"}`;

function MoreMenu({ name, folder, onRename, onDelete }: { name: string; folder: boolean; onRename: () => void; onDelete: () => void }) {
  return (
    <Menu
      label={`More for ${name}`}
      placement="bottom start"
      trigger={
        <AriaButton aria-label={`More for ${name}`} className="qm-sidebar-more">
          ⋯
        </AriaButton>
      }
    >
      <MenuItem id="rename" onAction={onRename}>
        Rename
      </MenuItem>
      <MenuItem id="delete" destructive onAction={onDelete}>
        {folder ? "Delete folder" : "Delete"}
      </MenuItem>
    </Menu>
  );
}

export function CollectionsNavigation({ collapsed }: { collapsed: boolean }) {
  const store = useShellStore();
  const state = useShellState();
  const snapshot = useCollections();
  const model = useCollectionsModel();
  const count = useSkillCount();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<DeleteTarget | null>(null);
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const rows = useRef(new Map<string, HTMLElement | null>());
  if (snapshot.status === "off") return null;

  const { route } = state;
  const endRename = (id: string) => {
    setRenaming(null);
    // Back to the row once the field is gone.
    setTimeout(() => rows.current.get(id)?.querySelector<HTMLElement>("button")?.focus(), 0);
  };

  const collectionRow = (collection: Collection) =>
    renaming === collection.id ? (
      <li key={collection.id}>
        <NameField
          name={collection.name}
          label="Collection name"
          onCommit={(name) => {
            endRename(collection.id);
            void model.renameCollection(collection.id, name);
          }}
          onCancel={() => endRename(collection.id)}
        />
      </li>
    ) : (
      <SidebarItem
        key={collection.id}
        rowRef={(el) => void rows.current.set(collection.id, el)}
        icon="grid"
        label={skillLabel(collection.name, count(collection))}
        collapsed={collapsed}
        current={route.view === "collections" && route.collectionId === collection.id}
        onPress={() => store.navigate({ view: "collections", collectionId: collection.id })}
        after={
          !collapsed && (
            <MoreMenu
              name={collection.name}
              folder={false}
              onRename={() => setRenaming(collection.id)}
              onDelete={() => setDeleting({ kind: "collection", id: collection.id, name: collection.name })}
            />
          )
        }
      />
    );

  const folderRow = (folder: Folder) => {
    const inside = snapshot.collections.filter((c) => c.folderId === folder.id);
    const open = !folded.has(folder.id);
    return (
      <li key={folder.id} className="qm-sidebar-folder">
        {renaming === folder.id ? (
          <NameField
            name={folder.name}
            label="Folder name"
            onCommit={(name) => {
              endRename(folder.id);
              void model.renameFolder(folder.id, name);
            }}
            onCancel={() => endRename(folder.id)}
          />
        ) : (
          <div className="qm-sidebar-row" ref={(el) => void rows.current.set(folder.id, el)}>
            <AriaButton
              className="qm-sidebar-item"
              aria-label={`${folder.name} folder`}
              aria-expanded={open}
              onPress={() => {
                const next = new Set(folded);
                if (open) next.add(folder.id);
                else next.delete(folder.id);
                setFolded(next);
              }}
            >
              <span className="qm-sidebar-label" dir="auto">
                {folder.name}
              </span>
            </AriaButton>
            {!collapsed && (
              <MoreMenu
                name={folder.name}
                folder
                onRename={() => setRenaming(folder.id)}
                onDelete={() => setDeleting({ kind: "folder", id: folder.id, name: folder.name })}
              />
            )}
          </div>
        )}
        {open && (
          <ul className="qm-sidebar-list qm-sidebar-nested">
            {inside.length === 0 ? <li className="qm-sidebar-empty">No collections</li> : inside.map(collectionRow)}
          </ul>
        )}
      </li>
    );
  };

  const folderIds = new Set(snapshot.folders.map((f) => f.id));
  return (
    <SidebarSection title="Collections" className="qm-collections">
      {snapshot.status === "ready" && !collapsed && (
        <li className="qm-sidebar-new">
          <Menu
            label="New collection or folder"
            placement="bottom start"
            trigger={
              <AriaButton aria-label="New collection or folder" className="qm-sidebar-more">
                +
              </AriaButton>
            }
          >
            <MenuItem
              id="new-collection"
              onAction={() => {
                const { id } = model.createCollection("New collection");
                if (id) {
                  store.navigate({ view: "collections", collectionId: id });
                  store.setEditingCollection(id);
                }
              }}
            >
              New collection
            </MenuItem>
            <MenuItem
              id="new-folder"
              onAction={() => {
                const { id } = model.createFolder("New folder");
                if (id) setRenaming(id);
              }}
            >
              New folder
            </MenuItem>
          </Menu>
        </li>
      )}
      <SidebarItem
        icon="grid"
        label="All collections"
        collapsed={collapsed}
        current={route.view === "collections" && route.collectionId === undefined}
        onPress={() => store.navigate({ view: "collections" })}
      />
      {snapshot.status === "loading" && <li className="qm-sidebar-placeholder" aria-hidden="true" />}
      {snapshot.status === "error" && (
        <li className="qm-sidebar-error">
          <span>Collections didn't load.</span>
          <AriaButton className="qm-button qm-button-link" onPress={() => model.retry()}>
            Retry
          </AriaButton>
        </li>
      )}
      {snapshot.folders.map(folderRow)}
      {snapshot.collections.filter((c) => c.folderId === null || !folderIds.has(c.folderId)).map(collectionRow)}
      <DeleteDialog
        target={deleting}
        onClose={() => setDeleting(null)}
        beforeDelete={(target) => {
          if (target.kind === "collection" && route.view === "collections" && route.collectionId === target.id)
            store.navigate({ view: "collections" });
        }}
      />
    </SidebarSection>
  );
}
