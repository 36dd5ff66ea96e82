// The error model: conversion of rejection values, redaction of unsafe core
// messages and the order of the text classification rules.
import { describe, expect, it, test } from "vitest";
import { classifyErrorText, DomainError, domainErrorDefaults, toDomainError } from "../../src/errors";

const coreError = (message: string, extra: Record<string, unknown> = {}) => ({
  code: "FILESYSTEM",
  message,
  recoverable: true,
  ...extra,
});

describe("toDomainError keeps a safe core message", () => {
  it("keeps code, message, field and recoverable", () => {
    const error = toDomainError(coreError("Skill folder is locked.", { code: "CONFLICT", field: "skillId", recoverable: false }));
    expect(error).toBeInstanceOf(DomainError);
    expect(error).toMatchObject({ name: "DomainError", code: "CONFLICT", message: "Skill folder is locked.", field: "skillId", recoverable: false });
  });

  it("has no field property when the source had none", () => {
    expect("field" in toDomainError(coreError("Could not copy."))).toBe(false);
  });

  it("returns a DomainError unchanged", () => {
    const error = toDomainError(coreError("Could not copy."));
    expect(toDomainError(error)).toBe(error);
  });
});

describe("redaction of unsafe messages", () => {
  test.each([
    ["a path below /Users/ after a space", "Could not read /Users/ann/skill", true],
    ["a path at the start", "/home/ann/skill could not be read", true],
    ["a path after (", "Copy failed (/tmp/x)", true],
    ["a path after a double quote", 'Copy of "/var/lib/x" failed', true],
    ["a path after a single quote", "Copy of '/etc/x' failed", true],
    ["a Linux root /mnt/", "Could not read /mnt/usb/skill", true],
    ["a Linux root /usr/", "Could not read /usr/share/x", true],
    ["a Linux root /opt/", "Could not read /opt/x", true],
    ["/tmp/ after a letter (a relative path)", "Could not read cache/tmp/x", false],
    ["a root name without its slash", "Could not read /homework", false],
    ["a Windows drive path", "Could not read C:\\Users\\ann", true],
    ["a stack line", "Failed\n    at readSkill (core.js:1)", true],
    ["stack words on one line", "Failed at reading time", false],
  ])("%s", (_case, message, unsafe) => {
    const error = toDomainError(coreError(message, { field: "path" }));
    expect(error.message).toBe(unsafe ? domainErrorDefaults.FILESYSTEM.message : message);
    expect(error.field).toBe("path");
  });

  test.each(["Users", "home", "private", "tmp", "var", "etc", "root", "mnt", "media", "run", "opt", "srv", "usr"])(
    "the root /%s/ is replaced after a space and kept after a letter",
    (root) => {
      expect(toDomainError(coreError(`Could not read /${root}/x`)).message).toBe(domainErrorDefaults.FILESYSTEM.message);
      expect(toDomainError(coreError(`Could not read cache/${root}/x`)).message).toBe(`Could not read cache/${root}/x`);
    },
  );

  test.each([
    ["UPDATE_UNAVAILABLE", false],
    ["INTERNAL", false],
    ["VALIDATION", true],
  ] as const)("an unsafe %s message takes the table's recoverability", (code, recoverable) => {
    const error = toDomainError({ code, message: "Failed at /tmp/x", recoverable: !recoverable, field: "f" });
    expect(error).toMatchObject({ code, message: domainErrorDefaults[code].message, recoverable, field: "f" });
  });
});

describe("values that fail the core error schema are classified", () => {
  test.each([
    ["a 500-character message is kept", coreError("m".repeat(500)), "FILESYSTEM", "m".repeat(500)],
    ["a 501-character message is classified", coreError(`${"m".repeat(491)} timed out`), "NETWORK", domainErrorDefaults.NETWORK.message],
    ["an unknown code", { code: "TIMEOUT", message: "Request timed out", recoverable: true }, "NETWORK", domainErrorDefaults.NETWORK.message],
    ["an empty message", coreError(""), "UNKNOWN", domainErrorDefaults.UNKNOWN.message],
    ["an empty field", coreError("Invalid name", { field: "" }), "VALIDATION", domainErrorDefaults.VALIDATION.message],
    ["a null field", coreError("Invalid name", { field: null }), "VALIDATION", domainErrorDefaults.VALIDATION.message],
    ["recoverable missing", { code: "FILESYSTEM", message: "Skill not found" }, "NOT_FOUND", domainErrorDefaults.NOT_FOUND.message],
    ["a plain-text rejection", "Skill get_app_stat not found", "NOT_FOUND", domainErrorDefaults.NOT_FOUND.message],
    ["an unknown command", "Command get_app_stat not found", "CONTRACT_MISMATCH", domainErrorDefaults.CONTRACT_MISMATCH.message],
    ["an unknown plugin command", new Error("Command plugin:sql|vacuum not found"), "CONTRACT_MISMATCH", domainErrorDefaults.CONTRACT_MISMATCH.message],
    ["a command text with more around it", "Command get_app_state not found: skill-1", "NOT_FOUND", domainErrorDefaults.NOT_FOUND.message],
    ["an Error object", new Error("Permission denied"), "PERMISSION", domainErrorDefaults.PERMISSION.message],
    ["an object whose message is not text", { message: 42 }, "UNKNOWN", domainErrorDefaults.UNKNOWN.message],
    ["the number 42", 42, "UNKNOWN", domainErrorDefaults.UNKNOWN.message],
    ["null", null, "UNKNOWN", domainErrorDefaults.UNKNOWN.message],
  ])("%s", (_case, value, code, message) => {
    expect(toDomainError(value)).toMatchObject({ code, message, recoverable: domainErrorDefaults[code as "UNKNOWN"].recoverable });
  });
});

describe("classifyErrorText order: a text matching two rules takes the earlier", () => {
  test.each([
    ["Permission request was declined", "CANCELLED"],
    ["Access denied: the plan is stale", "PERMISSION"],
    ["Library unavailable: precondition failed", "PLAN_STALE"],
    ["Library not found: library detached", "LIBRARY_UNAVAILABLE"],
    ["GitHub repository not found", "NOT_FOUND"],
    ["Unknown plan after the download", "NOT_FOUND"],
    ["The updater request is not configured", "NETWORK"],
    ["Updates are unavailable after a conflict", "UPDATE_UNAVAILABLE"],
    ["Invalid copy: the destination already exists", "CONFLICT"],
    ["Invalid path", "VALIDATION"],
    ["Odd file", "FILESYSTEM"],
  ])("%j → %s", (text, code) => {
    expect(classifyErrorText(text)).toBe(code);
  });
});

describe("classifyErrorText", () => {
  test.each([
    ["The user declined the dialog", "CANCELLED"],
    ["Operation canceled; permission missing", "CANCELLED"],
    ["Access denied while reading the library", "PERMISSION"],
    ["The plan is stale", "PLAN_STALE"],
    ["Precondition failed: file changed", "PLAN_STALE"],
    ["Library folder is missing", "LIBRARY_UNAVAILABLE"],
    ["The LIBRARY is Not Configured", "LIBRARY_UNAVAILABLE"],
    ["Missing library? no: library detached", "LIBRARY_UNAVAILABLE"],
    ["Missing skill", "UNKNOWN"],
    ["Unknown skill abc", "NOT_FOUND"],
    ["unknown  skill (two spaces)", "UNKNOWN"],
    ["Folder does not exist", "NOT_FOUND"],
    ["Download unavailable", "NETWORK"],
    ["GitHub answered 502", "NETWORK"],
    ["Updates are unavailable here", "UPDATE_UNAVAILABLE"],
    ["update is unavailable", "UPDATE_UNAVAILABLE"],
    ["The updater endpoint is not configured", "UPDATE_UNAVAILABLE"],
    ["Not configured updater", "UNKNOWN"],
    ["Destination changed during copy", "CONFLICT"],
    ["Skill already exists", "CONFLICT"],
    ["invalid args `agentIds` for command `set_project_agents`: command set_project_agents missing required key agentIds", "VALIDATION"],
    ["Name must be short", "VALIDATION"],
    ["Could not remove the symlink", "FILESYSTEM"],
    ["Archive is truncated", "FILESYSTEM"],
    ["Something odd", "UNKNOWN"],
    ["", "UNKNOWN"],
  ])("%j → %s", (text, code) => {
    expect(classifyErrorText(text)).toBe(code);
  });
});
