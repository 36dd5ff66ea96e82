// "Add to collection" in the details panel: the collections ticked where they
// hold the skill, and "New collection…" with its dialog.
import { useState } from "react";
import {
  Button as AriaButton,
  Header,
  Menu,
  MenuItem,
  MenuSection,
  MenuTrigger,
  Popover,
  type Selection,
} from "react-aria-components";
import type { SkillSummary } from "../../records";
import { useDerived } from "../shell/useShell";
import { useCollections, useCollectionsModel } from "./context";
import { NewCollectionDialog } from "./dialogs";

export function AddToCollection({ skill }: { skill: SkillSummary }) {
  const snapshot = useCollections();
  const model = useCollectionsModel();
  const derived = useDerived();
  const [creating, setCreating] = useState(false);
  const cloudId = skill.cloud?.cloudSkillId;
  const active = derived.activeOrganization?.id;
  if (snapshot.status === "off" || !cloudId || (active && skill.cloud?.organizationId !== active)) return null;

  const ref = { id: cloudId, title: skill.title };
  const holding = new Set(snapshot.collections.filter((c) => c.skillIds.includes(cloudId)).map((c) => c.id));
  const onSelectionChange = (keys: Selection) => {
    const next = keys === "all" ? new Set(snapshot.collections.map((c) => c.id)) : new Set([...keys].map(String));
    for (const collection of snapshot.collections) {
      if (next.has(collection.id) !== holding.has(collection.id)) void model.toggleSkill(collection.id, ref);
    }
  };
  return (
    <>
      <MenuTrigger>
        <AriaButton className="qm-button qm-button-secondary qm-button-sm">Add to collection</AriaButton>
        <Popover placement="bottom start" offset={6} className="qm-popover qm-collections">
          <Menu aria-label={`Collections for ${skill.title}`} className="qm-menu">
            {snapshot.collections.length > 0 && (
              <MenuSection
                selectionMode="multiple"
                selectedKeys={holding}
                onSelectionChange={onSelectionChange}
                aria-label="Your collections"
              >
                <Header className="qm-menu-header">Your collections</Header>
                {snapshot.collections.map((collection) => {
                  const folder = snapshot.folders.find((f) => f.id === collection.folderId);
                  return (
                    <MenuItem key={collection.id} id={collection.id} textValue={collection.name} className="qm-menu-item">
                      {({ isSelected }) => (
                        <>
                          <span aria-hidden="true">{isSelected ? "✓" : ""}</span>
                          <span className="qm-menu-item-text">
                            <span dir="auto">{collection.name}</span>
                            {folder && <span className="qm-muted">{folder.name}</span>}
                          </span>
                        </>
                      )}
                    </MenuItem>
                  );
                })}
              </MenuSection>
            )}
            <MenuSection aria-label="New">
              <MenuItem id="new" className="qm-menu-item" onAction={() => setCreating(true)}>
                New collection…
              </MenuItem>
            </MenuSection>
          </Menu>
        </Popover>
      </MenuTrigger>
      <NewCollectionDialog isOpen={creating} skill={ref} onClose={() => setCreating(false)} />
    </>
  );
}
