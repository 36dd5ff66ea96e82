// One collection: its header with rename, move and delete, and its skills in
// order, reorderable by drag or by keyboard on the handle while no search is typed.
import { useState } from "react";
import {
  Button as AriaButton,
  Menu as AriaMenu,
  MenuItem as AriaMenuItem,
  MenuTrigger,
  Popover,
  type Key,
} from "react-aria-components";
import { Breadcrumbs, Button, GridList, GridListItem, Menu, MenuItem, useDragAndDrop } from "../../ui";
import { CollectionCover, SkillCover } from "../art";
import { countText } from "../library/model";
import { queryOf, matchesSkill } from "../library/search";
import { useShellState, useShellStore } from "../shell/useShell";
import { useCollections, useCollectionsModel, useKnownSkills } from "./context";
import { DeleteDialog, type DeleteTarget } from "./dialogs";
import { NameField } from "./NameField";
import type { KnownSkill } from "./state";

/** The new order when the moved ids go before or after the target. */
export function movedOrder(ids: readonly string[], moved: ReadonlySet<string>, target: string, after: boolean): string[] {
  const rest = ids.filter((id) => !moved.has(id));
  const taken = ids.filter((id) => moved.has(id));
  const at = rest.indexOf(target);
  if (at === -1) return [...ids];
  const index = after ? at + 1 : at;
  return [...rest.slice(0, index), ...taken, ...rest.slice(index)];
}

// The menu key of "No folder"; folder ids are UUIDs, so it cannot clash.
const noFolder = "none";

export function useShownSkills(collectionId: string | undefined): KnownSkill[] | null {
  const state = useShellState();
  const snapshot = useCollections();
  const known = useKnownSkills();
  const collection = snapshot.collections.find((c) => c.id === collectionId);
  if (!collection) return null;
  const query = queryOf(state.search);
  return known(collection).filter((skill) => matchesSkill(skill.skill, query, state.cloudLibrary));
}

function SkillRows({ name, collectionId, skills }: { name: string; collectionId: string; skills: KnownSkill[] }) {
  const store = useShellStore();
  const state = useShellState();
  const model = useCollectionsModel();
  const [live, setLive] = useState("");
  const reorderable = state.search.trim() === "";
  const { dragAndDropHooks } = useDragAndDrop({
    getItems: (keys) => [...keys].map((key) => ({ "text/plain": String(key) })),
    onReorder(event) {
      const ids = skills.map((skill) => skill.id);
      const moved = new Set([...event.keys].map(String));
      const order = movedOrder(ids, moved, String(event.target.key), event.target.dropPosition === "after");
      const first = skills.find((skill) => moved.has(skill.id));
      if (first) setLive(`Moved ${first.title} to position ${order.indexOf(first.id) + 1} of ${order.length}.`);
      void model.reorder(collectionId, order);
    },
  });
  const open = (key: Key) => {
    const skill = skills.find((s) => s.id === key);
    if (skill) void store.selectSkill({ source: "cloud", id: skill.key });
  };
  return (
    <>
      {reorderable && skills.length > 1 && (
        <p className="qm-muted">Drag a skill to reorder, or focus its handle and press Enter, then the arrow keys.</p>
      )}
      <div aria-live="polite" className="qm-visually-hidden">
        {live}
      </div>
      <GridList
        aria-label={`Skills in ${name}`}
        items={skills}
        dragAndDropHooks={reorderable ? dragAndDropHooks : undefined}
        onAction={open}
        className="qm-collection-skills"
      >
        {(skill) => (
          <GridListItem id={skill.id} textValue={skill.title}>
            <div className="qm-collection-row">
              {reorderable && (
                <AriaButton slot="drag" aria-label={`Reorder ${skill.title}`} className="qm-drag-handle">
                  ⠿
                </AriaButton>
              )}
              <span className="qm-collection-position">{skills.indexOf(skill) + 1}</span>
              <span className="qm-collection-cover">
                <SkillCover title={skill.title} publisher={skill.publisher ?? ""} square marks={false} width="32px" />
              </span>
              <span className="qm-collection-title">
                <span dir="auto">{skill.title}</span>
                <span className="qm-muted">{skill.publisher ?? "No publisher"}</span>
              </span>
              <span className="qm-collection-wide">{skill.publisher ?? "No publisher"}</span>
              <span className="qm-collection-wide">{skill.pack ?? "—"}</span>
              <Menu
                label={`More for ${skill.title}`}
                trigger={
                  <AriaButton aria-label={`More for ${skill.title}`} className="qm-button qm-button-ghost qm-icon-button">
                    ⋯
                  </AriaButton>
                }
              >
                <MenuItem id="open" onAction={() => open(skill.id)}>
                  Open
                </MenuItem>
                <MenuItem
                  id="remove"
                  destructive
                  onAction={() => void model.removeSkill(collectionId, { id: skill.id, title: skill.title })}
                >
                  Remove from collection
                </MenuItem>
              </Menu>
            </div>
          </GridListItem>
        )}
      </GridList>
    </>
  );
}

export function CollectionPage({ collectionId }: { collectionId: string }) {
  const store = useShellStore();
  const state = useShellState();
  const snapshot = useCollections();
  const model = useCollectionsModel();
  const known = useKnownSkills();
  const shown = useShownSkills(collectionId);
  const [deleting, setDeleting] = useState<DeleteTarget | null>(null);
  const collection = snapshot.collections.find((c) => c.id === collectionId);
  const crumbs = (last: string) => [
    { id: "collections", label: "Collections" },
    { id: "this", label: last },
  ];
  const toOverview = (id: string) => id === "collections" && store.navigate({ view: "collections" });

  if (!collection || shown === null) {
    return (
      <div className="qm-collections qm-collection-page">
        <Breadcrumbs items={crumbs("Collection")} onAction={toOverview} />
        <p className="qm-empty-state">
          {snapshot.status === "loading" ? "Loading collection…" : "This collection no longer exists."}
        </p>
      </div>
    );
  }
  const folder = snapshot.folders.find((f) => f.id === collection.folderId);
  const editing = state.editingCollectionId === collection.id;
  const endEditing = () => store.setEditingCollection(null);
  return (
    <div className="qm-collections qm-collection-page">
      <Breadcrumbs items={crumbs(collection.name)} onAction={toOverview} />
      <header className="qm-collection-header">
        <div className="qm-collection-header-cover">
          <CollectionCover name={collection.name} skills={known(collection)} />
        </div>
        <div className="qm-collection-header-body">
          <span className="qm-caption">Collection</span>
          {editing ? (
            <NameField
              name={collection.name}
              label="Collection name"
              onCommit={(name) => {
                endEditing();
                void model.renameCollection(collection.id, name);
              }}
              onCancel={endEditing}
            />
          ) : (
            <h1 className="qm-collection-name" dir="auto">
              {collection.name}
            </h1>
          )}
          <p className="qm-muted">
            {countText(shown.length, "skill")}
            {folder ? ` · in ${folder.name}` : ""}
          </p>
          <div className="qm-collection-actions">
            <Button size="sm" variant="secondary" isDisabled={editing} onPress={() => store.setEditingCollection(collection.id)}>
              Rename
            </Button>
            <MenuTrigger>
              <Button size="sm" variant="secondary">
                Move to folder
              </Button>
              <Popover placement="bottom start" offset={6} className="qm-popover qm-collections">
                <AriaMenu
                  aria-label="Folder"
                  className="qm-menu"
                  selectionMode="single"
                  disallowEmptySelection
                  selectedKeys={[collection.folderId ?? noFolder]}
                  onSelectionChange={(keys) => {
                    const [key] = keys === "all" ? [] : [...keys];
                    if (key !== undefined) void model.moveCollection(collection.id, key === noFolder ? null : String(key));
                  }}
                >
                  {[{ id: noFolder, name: "No folder" }, ...snapshot.folders].map((option) => (
                    <AriaMenuItem key={option.id} id={option.id} textValue={option.name} className="qm-menu-item">
                      {({ isSelected }) => (
                        <>
                          <span aria-hidden="true">{isSelected ? "✓" : ""}</span>
                          <span className="qm-menu-item-text">{option.name}</span>
                        </>
                      )}
                    </AriaMenuItem>
                  ))}
                </AriaMenu>
              </Popover>
            </MenuTrigger>
            <Button
              size="sm"
              variant="secondary"
              onPress={() => setDeleting({ kind: "collection", id: collection.id, name: collection.name })}
            >
              Delete
            </Button>
          </div>
        </div>
      </header>
      {collection.skillIds.length === 0 ? (
        <div className="qm-empty-state">
          <h2>No skills in this collection yet</h2>
          <p>Open a skill and choose Add to collection in its details.</p>
        </div>
      ) : shown.length === 0 ? (
        <p className="qm-empty-state">No skills in this collection match your search.</p>
      ) : (
        <SkillRows name={collection.name} collectionId={collection.id} skills={shown} />
      )}
      <DeleteDialog
        target={deleting}
        onClose={() => setDeleting(null)}
        beforeDelete={() => store.navigate({ view: "collections" })}
      />
    </div>
  );
}
