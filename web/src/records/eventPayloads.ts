// Payloads of the events the core pushes. A payload that fails its schema is
// dropped by the subscriber, so these are the only shapes a handler sees.
import { z } from "./zod";
import { DomainErrorDto } from "./domainErrorDto";
import { AppState } from "./library";
import { ChangePlan } from "./plans";
import { count } from "./primitives";
import { ReviewItem } from "./reviews";

export const InventoryChangeReason = z.enum([
  "library_configured",
  "scan_completed",
  "change_plan_completed",
  "filesystem_reconciled",
  "cloud_upload",
  "metadata_changed",
  "cloud_update_available",
  "cloud_update_applied",
  "cloud_update_needs_review",
  "cloud_update_held",
  "cloud_update_renamed",
  "cloud_update_failed",
  "cloud_pin_released",
  "cloud_download_prepared",
]);

const ImportSource = z.enum(["drop", "picker", "github"]);

export const InventoryChangedDto = z.object({ state: AppState, reason: InventoryChangeReason });
export const ReviewChangedDto = z.object({ items: z.array(ReviewItem), reviewCount: count });
export const ImportPreparedDto = z.object({ plan: ChangePlan, source: ImportSource });
export const ImportFailedDto = z.object({ error: DomainErrorDto, source: ImportSource });

export type InventoryChangeReason = z.infer<typeof InventoryChangeReason>;
export type InventoryChangedDto = z.infer<typeof InventoryChangedDto>;
export type ReviewChangedDto = z.infer<typeof ReviewChangedDto>;
export type ImportPreparedDto = z.infer<typeof ImportPreparedDto>;
export type ImportFailedDto = z.infer<typeof ImportFailedDto>;
