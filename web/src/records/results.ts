// Records that exist only as command results, and the empty result.
import { z } from "./zod";
import { AppState } from "./library";
import { ChangePlan } from "./plans";
import { count, id, text, textPlus } from "./primitives";

export const ScanResult = z.object({
  scannedLocations: count,
  discoveredSkills: count,
  warnings: z.array(text),
  state: AppState,
});

export const PublishSkillsResult = z.object({
  queuedSkillIds: z.array(id),
  state: AppState,
});

export const ConfirmResult = z.object({
  plan: ChangePlan,
  state: AppState,
});

export const ReleaseStatus = z.object({
  configured: z.boolean(),
  currentVersion: textPlus,
});

export const UpdateCheckResult = z.discriminatedUnion("status", [
  z.object({ status: z.literal("current"), currentVersion: textPlus }),
  z.object({
    status: z.literal("available"),
    currentVersion: textPlus,
    version: textPlus,
    notes: text.nullable(),
    publishedAt: text.nullable(),
  }),
]);

/** A command that answers nothing must answer exactly null (or no value). */
export const EmptyResult = z.union([z.null(), z.undefined()]).transform((): void => undefined);

export type ScanResult = z.infer<typeof ScanResult>;
export type PublishSkillsResult = z.infer<typeof PublishSkillsResult>;
export type ConfirmResult = z.infer<typeof ConfirmResult>;
export type ReleaseStatus = z.infer<typeof ReleaseStatus>;
export type UpdateCheckResult = z.infer<typeof UpdateCheckResult>;
