// The errors of cloud writes, told apart by kind so the write queue can decide
// without reading messages: a retriable error is tried again later, a
// non-retriable one ends the write, a SyncBugError means the page and the
// cloud disagree on the contract and ends it too. Each message is its code.

abstract class CodedError extends Error {
  readonly code: string;

  constructor(code: string) {
    super(code);
    this.code = code;
  }
}

export class RetriableError extends CodedError {
  override readonly name = "RetriableError";
}

export class NonRetriableError extends CodedError {
  override readonly name = "NonRetriableError";
}

export class SyncBugError extends CodedError {
  override readonly name = "SyncBugError";
}

/** The error a fetch adapter rejects with when its signal was aborted. */
export const abortError = () => new DOMException("The operation was aborted.", "AbortError");
