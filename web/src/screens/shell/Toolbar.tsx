// The list toolbar: the count text (and, on "mac", the waiting updates), the
// search field, and the view's own buttons. Not shown in review and upload.
import type { Ref } from "react";
import { Button, IconButton, SearchField } from "../../ui";
import { slots } from "./slots";
import { useDerived, useShellState, useShellStore } from "./useShell";

export const updatesText = (count: number) => (count === 1 ? "1 update available" : `${count} updates available`);

export function Toolbar({ searchRef }: { searchRef: Ref<HTMLInputElement> }) {
  const store = useShellStore();
  const state = useShellState();
  const derived = useDerived();
  const { view, collectionId } = state.route;
  const mac = view === "mac";
  const collectionsOverview = view === "collections" && collectionId === undefined;

  return (
    <div className="qm-toolbar" role="toolbar" aria-label="List">
      <div className="qm-toolbar-status">
        <slots.CountText />
        {mac && derived.updateCount > 0 && (
          <>
            <span aria-hidden="true">·</span>
            <span>{updatesText(derived.updateCount)}</span>
            <Button size="sm" variant="link" onPress={() => store.callbacks.updateCloudSkills("all")}>
              Update all
            </Button>
          </>
        )}
      </div>
      <div className="qm-toolbar-actions">
        {!collectionsOverview && (
          <SearchField
            label="Search skills"
            placeholder="Search by name, publisher, or pack"
            value={state.search}
            onChange={(text) => store.setSearch(text)}
            inputRef={searchRef}
            className="qm-toolbar-search"
          />
        )}
        {mac ? (
          <>
            {derived.hasFailedUploads && (
              <Button size="sm" icon="upload" isDisabled={state.uploadBusy} onPress={() => store.callbacks.retryUploads()}>
                Retry uploads
              </Button>
            )}
            <Button
              size="sm"
              icon="arrow-up-circle"
              pending={state.checkingUpdates}
              isDisabled={state.checkingUpdates || !derived.libraryReady}
              onPress={() => store.callbacks.checkForCloudUpdates()}
            >
              Check for updates
            </Button>
            <IconButton
              icon="scan"
              label="Scan agent folders"
              pending={state.scanning}
              isDisabled={state.busy || !derived.foldersConfirmed}
              onPress={() => void store.scanInventory()}
            />
          </>
        ) : (
          <IconButton
            icon="refresh"
            label="Refresh library"
            isDisabled={state.busy}
            onPress={() => void store.refreshLibrary()}
          />
        )}
      </div>
    </div>
  );
}
