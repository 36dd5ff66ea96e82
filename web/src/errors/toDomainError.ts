// Turns any rejection value into a DomainError. A valid core error keeps its
// code and, when safe, its sentence; the shell's refusal of a command name it
// does not know means page and core disagree on the contract; anything else is
// classified by its text, and the classified text itself is never shown.
import { DomainErrorDto } from "../records/domainErrorDto";
import { classifyErrorText } from "./classify";
import { DomainError, contractMismatchError, standardError } from "./domainError";
import { isUnsafeMessage } from "./redaction";

export function toDomainError(value: unknown): DomainError {
  if (value instanceof DomainError) return value;

  const dto = DomainErrorDto.safeParse(value);
  if (dto.success) {
    const { code, message, field, recoverable } = dto.data;
    if (isUnsafeMessage(message)) return standardError(code, field);
    return new DomainError({ code, message, recoverable, field });
  }

  const text = textOf(value);
  if (unknownCommand.test(text)) return contractMismatchError();
  return standardError(classifyErrorText(text));
}

/** The shell's whole answer to a command name that is not in its table. */
const unknownCommand = /^Command \S+ not found$/;

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  if (typeof value === "object" && value !== null && "message" in value) {
    const message = (value as { message: unknown }).message;
    return typeof message === "string" ? message : "";
  }
  return "";
}

