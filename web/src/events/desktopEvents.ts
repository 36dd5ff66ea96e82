// Subscription to the five events the core pushes. Payloads are checked
// before a handler sees them and dropped silently when they fail. Outside the
// desktop shell nothing is registered and the end function does nothing.
import { toDomainError } from "../errors";
import {
  ImportFailedDto,
  ImportPreparedDto,
  InventoryChangedDto,
  ReviewChangedDto,
  type ImportFailedDto as ImportFailed,
  type ImportPreparedDto as ImportPrepared,
  type InventoryChangedDto as InventoryChanged,
  type ReviewChangedDto as ReviewChanged,
} from "../records";
import type { ResultCheck } from "../api/invokeChecked";
import { isDesktopShell } from "../api/shim/bridge";
import { listen, type Unlisten } from "../api/shim/event";

export interface DesktopEventHandlers {
  onSettingsRequested?: () => void;
  onInventory?: (payload: InventoryChanged) => void;
  onReview?: (payload: ReviewChanged) => void;
  onImportPrepared?: (payload: ImportPrepared) => void;
  onImportFailed?: (payload: ImportFailed) => void;
}

export const eventNames = {
  settings: "app://open-settings",
  inventory: "inventory://changed",
  review: "review://changed",
  importPrepared: "import://prepared",
  importFailed: "import://failed",
} as const;

function checked<T>(check: ResultCheck<T>, handler: ((payload: T) => void) | undefined) {
  return (payload: unknown) => {
    if (!handler) return;
    const result = check.safeParse(payload);
    if (result.success) handler(result.data);
  };
}

async function subscribe(handlers: DesktopEventHandlers): Promise<() => void> {
  if (!isDesktopShell()) return () => {};

  const registrations = await Promise.allSettled([
    listen(eventNames.settings, () => handlers.onSettingsRequested?.()),
    listen(eventNames.inventory, checked(InventoryChangedDto, handlers.onInventory)),
    listen(eventNames.review, checked(ReviewChangedDto, handlers.onReview)),
    listen(eventNames.importPrepared, checked(ImportPreparedDto, handlers.onImportPrepared)),
    listen(eventNames.importFailed, checked(ImportFailedDto, handlers.onImportFailed)),
  ]);

  const unlisteners: Unlisten[] = [];
  let failure: { reason: unknown } | null = null;
  for (const registration of registrations) {
    if (registration.status === "fulfilled") unlisteners.push(registration.value);
    else failure ??= { reason: registration.reason };
  }
  const end = () => unlisteners.forEach((unlisten) => unlisten());
  if (failure) {
    // Leave nothing half-registered behind a failed subscription.
    end();
    throw toDomainError(failure.reason);
  }
  return end;
}

export const desktopEvents = { subscribe } as const;
