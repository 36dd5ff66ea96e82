// One checked command call: invoke, then accept the answer only if its check
// does. Every rejection leaves here as a DomainError. No time-out, retry or
// queue: calls are independent and may overlap.
import { contractMismatchError, toDomainError } from "../errors";
import { invoke } from "./shim/core";

/** Anything with zod's safe-parse shape; it never throws. */
export interface ResultCheck<T> {
  safeParse(value: unknown): { success: true; data: T } | { success: false };
}

export async function invokeChecked<T>(
  command: string,
  check: ResultCheck<T>,
  args?: Record<string, unknown>,
): Promise<T> {
  let raw: unknown;
  try {
    raw = await invoke(command, args);
  } catch (rejection) {
    throw toDomainError(rejection);
  }
  const checked = check.safeParse(raw);
  if (!checked.success) throw contractMismatchError();
  return checked.data;
}

