// DomainError: the one error every failed call raises. Its message is always
// safe to show; "field" exists as a property only when the source had one.
import type { ErrorCode } from "../records/domainErrorDto";

export type { ErrorCode };

export const domainErrorDefaults: Readonly<Record<ErrorCode, { message: string; recoverable: boolean }>> = {
  VALIDATION: { message: "Some information is invalid. Review it and try again.", recoverable: true },
  NOT_FOUND: { message: "The requested item could not be found.", recoverable: true },
  LIBRARY_UNAVAILABLE: {
    message: "The library is unavailable. Reconnect it or choose another folder.",
    recoverable: true,
  },
  PLAN_STALE: {
    message: "This change plan is out of date. Review the latest state and try again.",
    recoverable: true,
  },
  NETWORK: {
    message: "The remote source could not be reached. Check the URL and connection, then try again.",
    recoverable: true,
  },
  UPDATE_UNAVAILABLE: {
    message: "Updates are unavailable in this build. Install an official signed release to receive updates.",
    recoverable: false,
  },
  FILESYSTEM: { message: "The file operation could not be completed.", recoverable: true },
  PERMISSION: { message: "Quenmarrow does not have permission to complete this operation.", recoverable: true },
  CANCELLED: { message: "The operation was cancelled.", recoverable: true },
  CONFLICT: { message: "The destination changed or already contains conflicting content.", recoverable: true },
  CONTRACT_MISMATCH: {
    message: "Quenmarrow received an unsupported response from its native core.",
    recoverable: false,
  },
  AUTH: { message: "Sign in to Quenmarrow to continue.", recoverable: true },
  INTERNAL: { message: "Quenmarrow could not complete the operation.", recoverable: false },
  UNKNOWN: { message: "The native operation could not complete.", recoverable: false },
};

export interface DomainErrorInit {
  code: ErrorCode;
  message: string;
  recoverable: boolean;
  field?: string;
}

export class DomainError extends Error {
  readonly code: ErrorCode;
  readonly recoverable: boolean;
  declare readonly field?: string;

  constructor(init: DomainErrorInit) {
    super(init.message);
    this.name = "DomainError";
    this.code = init.code;
    this.recoverable = init.recoverable;
    if (init.field !== undefined) {
      Object.defineProperty(this, "field", { value: init.field, enumerable: true });
    }
  }
}

/** The error with a code's standard message and recoverability. */
export function standardError(code: ErrorCode, field?: string): DomainError {
  const { message, recoverable } = domainErrorDefaults[code];
  return new DomainError({ code, message, recoverable, field });
}

export function contractMismatchError(): DomainError {
  return standardError("CONTRACT_MISMATCH");
}
