// The collections overview: folder sections of collection tiles, then the
// collections without a folder.
import { useState } from "react";
import { Alert, Button, PlainButton, VisuallyHidden } from "../../ui";
import { CollectionCover } from "../art";
import { countText } from "../library/model";
import { useShellStore } from "../shell/useShell";
import { useCollections, useCollectionsModel, useKnownSkills } from "./context";
import { NewCollectionDialog } from "./dialogs";
import type { Collection } from "./state";

function Tiles({ collections }: { collections: Collection[] }) {
  const store = useShellStore();
  const known = useKnownSkills();
  return (
    <ul className="qm-tile-grid">
      {collections.map((collection) => {
        const skills = known(collection);
        return (
          <li key={collection.id}>
            <PlainButton
              className="qm-tile"
              onPress={() => store.navigate({ view: "collections", collectionId: collection.id })}
            >
              <CollectionCover name={collection.name} skills={skills} />
              <span className="qm-tile-name" dir="auto">
                {collection.name}
              </span>
              <span className="qm-tile-detail">{countText(skills.length, "skill")}</span>
            </PlainButton>
          </li>
        );
      })}
    </ul>
  );
}

export function CollectionsOverview() {
  const snapshot = useCollections();
  const model = useCollectionsModel();
  const [creating, setCreating] = useState(false);
  switch (snapshot.status) {
    case "off":
      return (
        <div className="qm-empty-state">
          <p>Collections appear once Quenmarrow connects to your cloud library.</p>
        </div>
      );
    case "loading":
      return (
        <div className="qm-collections">
          <VisuallyHidden>Loading collections…</VisuallyHidden>
          <ul className="qm-tile-grid" aria-hidden="true">
            {[0, 1, 2, 3].map((i) => (
              <li key={i} className="qm-tile qm-tile-placeholder" data-placeholder="" />
            ))}
          </ul>
        </div>
      );
    case "error":
      return (
        <Alert
          title="Your collections didn't load"
          tone="destructive"
          action={
            <Button size="sm" onPress={() => model.retry()}>
              Try again
            </Button>
          }
        >
          {snapshot.errorText}
        </Alert>
      );
  }
  const { folders, collections } = snapshot;
  if (folders.length === 0 && collections.length === 0) {
    return (
      <div className="qm-empty-state">
        <h2>No collections yet</h2>
        <p>Collect skills you use together, like a playlist. Only you can see your collections.</p>
        <Button icon="plus" onPress={() => setCreating(true)}>
          New collection
        </Button>
        <NewCollectionDialog isOpen={creating} skill={null} onClose={() => setCreating(false)} />
      </div>
    );
  }
  const loose = collections.filter((c) => c.folderId === null || !folders.some((f) => f.id === c.folderId));
  return (
    <div className="qm-collections qm-collections-overview">
      {folders.map((folder) => {
        const inside = collections.filter((c) => c.folderId === folder.id);
        return (
          <section key={folder.id} aria-label={folder.name}>
            <h2 className="qm-section-heading">
              {folder.name} <span className="qm-section-count">{countText(inside.length, "collection")}</span>
            </h2>
            {inside.length === 0 ? (
              <p className="qm-muted">Nothing in this folder yet. Move a collection here from its page.</p>
            ) : (
              <Tiles collections={inside} />
            )}
          </section>
        );
      })}
      {loose.length > 0 && (
        <section aria-label={folders.length > 0 ? "Not in a folder" : "Collections"}>
          {folders.length > 0 && <h2 className="qm-section-heading">Not in a folder</h2>}
          <Tiles collections={loose} />
        </section>
      )}
    </div>
  );
}
