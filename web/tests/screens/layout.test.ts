// How the shell fits the window, and which row of a list is its one Tab stop.
import { describe, expect, it } from "vitest";
import type { SkillSummary } from "../../src/records";
import { activeRowId } from "../../src/screens/library/roving";
import { shellLayout } from "../../src/screens/shell/layout";
import * as sample from "../support/records";

describe("shellLayout", () => {
  it.each([
    // width, panel open → sidebar folded, panel over the list
    [1440, true, false, false],
    [1360, true, false, false],
    [1359, true, true, false],
    [980, true, true, false],
    [900, true, true, false],
    [816, true, true, false],
    [815, true, true, true],
    [600, true, true, true],
    [600, false, false, false],
    [980, false, false, false],
  ])("at %i px with a panel %s: folded %s, overlay %s", (width, panel, collapse, overlay) => {
    expect(shellLayout(width, panel)).toEqual({ collapseSidebar: collapse, overlayPanel: overlay });
  });
});

describe("activeRowId", () => {
  const skills = ["a", "b", "c"].map((id) => sample.skillSummary({ id }) as SkillSummary);
  it.each([
    ["b", "c", "b"],
    [null, "c", "c"],
    ["gone", "c", "c"],
    ["gone", "gone", "a"],
    [null, null, "a"],
  ])("focused %s, selected %s: %s", (focused, selected, expected) => {
    expect(activeRowId(skills, focused, selected)).toBe(expected);
  });
  it("has none in an empty list", () => expect(activeRowId([], "a", "a")).toBe(null));
});
