// Result checks of the cloud bridge commands that are not plain records.
// The token check refuses any answer carrying a refresh token, whatever else
// it holds: the page must never see one.
import { z } from "./zod";
import { textPlus } from "./primitives";

const hasOwn = (value: unknown, key: string) =>
  typeof value === "object" && value !== null && Object.prototype.hasOwnProperty.call(value, key);

export const CloudAccessToken = z
  .unknown()
  .refine((value) => !hasOwn(value, "refreshToken") && !hasOwn(value, "refresh_token"))
  .pipe(z.object({ accessToken: textPlus, expiresAt: textPlus }));

export const CloudSyncAccount = z.object({
  serverOrigin: textPlus,
  userId: textPlus,
  database: textPlus.startsWith("sqlite:catalog-"),
});

export const SyncFetchResponse = z.object({
  status: z.int().min(100).max(599),
  headers: z.array(z.tuple([z.string(), z.string()])),
  body: z.string(),
});

export const AutomaticInstallOutcome = z.enum(["applied", "skipped", "held", "needs_review"]);

export type CloudAccessToken = z.infer<typeof CloudAccessToken>;
export type CloudSyncAccount = z.infer<typeof CloudSyncAccount>;
export type SyncFetchResponse = z.infer<typeof SyncFetchResponse>;
export type AutomaticInstallOutcome = z.infer<typeof AutomaticInstallOutcome>;
