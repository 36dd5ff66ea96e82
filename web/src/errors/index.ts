// The error model: DomainError, its standard texts, classification and the
// conversion of any rejection value.
export { DomainError, contractMismatchError, domainErrorDefaults, standardError } from "./domainError";
export type { DomainErrorInit, ErrorCode } from "./domainError";
export { classifyErrorText } from "./classify";
export { isUnsafeMessage } from "./redaction";
export { toDomainError } from "./toDomainError";
