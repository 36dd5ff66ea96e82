// The list toolbar: the count text (and, on "mac", the waiting updates), the
// search field, and the view's own buttons. Not shown in review and upload.
// Buttons that no longer fit beside the search field move, in the same order,
// into a "More actions" menu; nothing is dropped.
import { useLayoutEffect, useRef, useState, type Ref, type RefObject } from "react";
import { Button, IconButton, Menu, MenuItem, SearchField } from "../../ui";
import { slots } from "./slots";
import { useDerived, useShellState, useShellStore } from "./useShell";

export const updatesText = (count: number) => (count === 1 ? "1 update available" : `${count} updates available`);

/** Keeps the view's buttons inline while they fit; else they move into the overflow menu. */
function useOverflow(actions: RefObject<HTMLDivElement | null>, key: string) {
  const [overflowing, setOverflowing] = useState(false);
  // The toolbar width the inline buttons need, learnt when they last overflowed.
  const needed = useRef(0);
  useLayoutEffect(() => {
    const element = actions.current;
    const toolbar = element?.parentElement;
    if (!element || !toolbar) return;
    const check = () => {
      if (!overflowing) {
        const excess = element.scrollWidth - element.clientWidth;
        if (excess > 1) {
          needed.current = toolbar.clientWidth + excess;
          setOverflowing(true);
        }
      } else if (toolbar.clientWidth >= needed.current) setOverflowing(false);
    };
    check();
    const observer = new ResizeObserver(check);
    observer.observe(toolbar);
    return () => observer.disconnect();
  }, [actions, overflowing, key]);
  useLayoutEffect(() => setOverflowing(false), [key]);
  return overflowing;
}

export function Toolbar({ searchRef }: { searchRef: Ref<HTMLInputElement> }) {
  const store = useShellStore();
  const state = useShellState();
  const derived = useDerived();
  const { view, collectionId } = state.route;
  const mac = view === "mac";
  const collectionsOverview = view === "collections" && collectionId === undefined;
  const actionsRef = useRef<HTMLDivElement>(null);
  const overflowing = useOverflow(actionsRef, `${view}|${derived.hasFailedUploads}`);
  const checkDisabled = state.checkingUpdates || !derived.libraryReady;
  const scanDisabled = state.busy || !derived.foldersConfirmed;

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
      <div className="qm-toolbar-actions" ref={actionsRef}>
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
        {mac && overflowing ? (
          <Menu
            label="More actions"
            trigger={<IconButton icon="more" label="More actions" pending={state.checkingUpdates} />}
          >
            {derived.hasFailedUploads && (
              <MenuItem id="retry-uploads" isDisabled={state.uploadBusy} onAction={() => store.callbacks.retryUploads()}>
                Retry uploads
              </MenuItem>
            )}
            <MenuItem id="check-updates" isDisabled={checkDisabled} onAction={() => store.callbacks.checkForCloudUpdates()}>
              Check for updates
            </MenuItem>
            <MenuItem id="scan" isDisabled={scanDisabled} onAction={() => void store.scanInventory()}>
              Scan agent folders
            </MenuItem>
          </Menu>
        ) : mac ? (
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
              isDisabled={checkDisabled}
              onPress={() => store.callbacks.checkForCloudUpdates()}
            >
              Check for updates
            </Button>
            <IconButton
              icon="scan"
              label="Scan agent folders"
              pending={state.scanning}
              isDisabled={scanDisabled}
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
