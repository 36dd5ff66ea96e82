// The error text screens show: an object's own text message, else one fixed sentence.
import { describe, expect, it } from "vitest";
import { DomainError } from "../../src/errors";
import { errorText } from "../../src/screens/errorText";

const fallback = "The native operation could not complete.";

describe("errorText", () => {
  it.each([
    ["a DomainError", new DomainError({ code: "AUTH", message: "Sign-in timed out. Try again.", recoverable: true }), "Sign-in timed out. Try again."],
    ["an object with a message", { message: "Disk full" }, "Disk full"],
    ["an empty message", { message: "" }, fallback],
    ["a message that is not text", { message: 42 }, fallback],
    ["a plain string", "Command x not found", fallback],
    ["null", null, fallback],
    ["undefined", undefined, fallback],
  ])("%s", (_case, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
