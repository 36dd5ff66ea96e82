// The core's error object as the page accepts it. A plain record: extra keys
// are dropped. "field" is left out by the core when absent, so null fails.
import { z } from "./zod";
import { textRange } from "./primitives";

export const errorCodes = [
  "VALIDATION",
  "NOT_FOUND",
  "LIBRARY_UNAVAILABLE",
  "PLAN_STALE",
  "NETWORK",
  "UPDATE_UNAVAILABLE",
  "FILESYSTEM",
  "PERMISSION",
  "CANCELLED",
  "CONFLICT",
  "CONTRACT_MISMATCH",
  "AUTH",
  "INTERNAL",
  "UNKNOWN",
] as const;

export const ErrorCode = z.enum(errorCodes);

export const DomainErrorDto = z.object({
  code: ErrorCode,
  message: textRange(1, 500),
  field: textRange(1, 100).optional(),
  recoverable: z.boolean(),
});

export type ErrorCode = z.infer<typeof ErrorCode>;
export type DomainErrorDto = z.infer<typeof DomainErrorDto>;
