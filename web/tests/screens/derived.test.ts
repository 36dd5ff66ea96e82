// Derived shell values: the effective filter, update count, organizations,
// account name and initials, and the header's organization picker.
import { describe, expect, it } from "vitest";
import { AppState, Organization } from "../../src/records";
import {
  accountOf,
  activeOrganization,
  derive,
  effectiveFilter,
  gateApplies,
  initialsOf,
  organizationPicker,
} from "../../src/screens/shell/derived";
import { initialShellState, type ShellState } from "../../src/screens/shell/state";
import * as sample from "../support/records";

const org = (id: string, name: string, personal = false) =>
  Organization.parse({ id, name, slug: id, role: "owner", personal });
const home = org("org-home", "Home", true);
const team = org("org-team", "Team");

const linked = (id: string, cloud: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
  sample.skillSummary({ id, title: id, cloud: sample.cloudLink({ localSkillId: id, ...cloud }), ...extra });

const cloudLibrary = (skills: unknown[]) => AppState.parse(sample.appState({ skills }));
const shell = (patch: Partial<ShellState>): ShellState => ({ ...initialShellState, ...patch });

describe("effective organization filter", () => {
  it.each([
    ["a listed organization with a cloud library", true, "org-team", "org-team"],
    ["the cloud library cleared", false, "org-team", "all"],
    ["an organization no longer listed", true, "org-gone", "all"],
    ["all", true, "all", "all"],
  ])("%s", (_case, withCloud, filter, expected) => {
    const state = shell({
      cloudLibrary: withCloud ? cloudLibrary([]) : null,
      organizations: [home, team],
      organizationFilter: filter,
    });
    expect(effectiveFilter(state)).toBe(expected);
    expect(state.organizationFilter).toBe(filter);
  });

  it("filters visible skills, publishers and packs by the organization", () => {
    const skills = [
      linked("a", { organizationId: "org-home", cloudSkillId: "c-a" }, { publisherId: "pub-1", primaryPackId: "pack-1" }),
      linked("b", { organizationId: "org-team", cloudSkillId: "c-b" }, { publisherId: "pub-2", favorite: true }),
    ];
    const library = AppState.parse(
      sample.appState({
        skills,
        publishers: [sample.publisher(), sample.publisher({ id: "pub-2" })],
        packs: [sample.pack()],
      }),
    );
    const derived = derive(shell({ cloudLibrary: library, organizations: [home, team], organizationFilter: "org-team" }));
    expect(derived.visibleSkills.map((skill) => skill.id)).toEqual(["b"]);
    expect(derived.counts).toMatchObject({ skills: 1, publishers: 1, packs: 0, favorites: 1 });
    expect(derived.listSource).toBe("cloud");
  });

  it("gives a cloud skill the upload status of its local skill unless that is none", () => {
    const library = cloudLibrary([linked("x", { localSkillId: "local-1" }), linked("y", { localSkillId: "local-2" })]);
    const local = AppState.parse(
      sample.appState({
        skills: [
          sample.skillSummary({ id: "local-1", uploadStatus: "failed" }),
          sample.skillSummary({ id: "local-2", uploadStatus: "none" }),
        ],
      }),
    );
    const library2 = { ...library, skills: library.skills.map((skill) => ({ ...skill, uploadStatus: "pending" as const })) };
    const derived = derive(shell({ cloudLibrary: library2, localState: local }));
    expect(derived.visibleSkills.map((skill) => skill.uploadStatus)).toEqual(["failed", "pending"]);
  });
});

describe("update count", () => {
  it("counts distinct unpinned cloud ids over both libraries", () => {
    const cloud = cloudLibrary([
      linked("a", { cloudSkillId: "c-1", syncStatus: "update_available" }),
      linked("b", { cloudSkillId: "c-2", syncStatus: "update_available", pinnedRevisionId: "rev-0" }),
      linked("c", { cloudSkillId: "c-3", syncStatus: "downloaded" }),
    ]);
    const local = cloudLibrary([
      linked("a", { cloudSkillId: "c-1", syncStatus: "update_available" }),
      linked("d", { cloudSkillId: "c-4", syncStatus: "update_available" }),
    ]);
    expect(derive(shell({ cloudLibrary: cloud, localState: local })).updateCount).toBe(2);
    expect(derive(shell({ localState: local })).updateCount).toBe(2);
    expect(derive(shell({})).updateCount).toBe(0);
  });
});

describe("organizations and account", () => {
  it.each([
    ["the filter's organization", [home, team], "org-team", "org-team"],
    ["the personal one when the filter is all", [team, home], "all", "org-home"],
    ["the first without a personal one", [team, org("org-x", "X")], "all", "org-team"],
    ["none without organizations", [], "all", null],
  ])("active organization: %s", (_case, organizations, filter, expected) => {
    expect(activeOrganization({ organizations, organizationFilter: filter })?.id ?? null).toBe(expected);
  });

  it.each([
    ["personal organization", [team, home], null, { name: "Home", detail: "Cloud library", initials: "H" }],
    [
      "first cloud-linked skill's organization",
      [team],
      cloudLibrary([sample.skillSummary(), linked("a", { organizationName: "Acme Tools Inc" })]),
      { name: "Acme Tools Inc", detail: "Cloud library", initials: "AT" },
    ],
    ["no display name", [], null, { name: "Quenmarrow", detail: "Signed in", initials: "Q" }],
  ])("account: %s", (_case, organizations, library, expected) => {
    expect(accountOf({ organizations, cloudLibrary: library })).toEqual(expected);
  });

  it.each([
    ["Quenmarrow", "Q"],
    ["Acme Tools Inc", "AT"],
    ["  ann   lee ", "AL"],
    ["", "•"],
    ["   ", "•"],
  ])("initials of %j are %j", (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });
});

describe("organization picker", () => {
  const base = { cloudLibrary: cloudLibrary([]), organizations: [home, team] };

  it("offers all organizations first outside collections", () => {
    const picker = organizationPicker(shell({ ...base, organizationFilter: "org-team" }));
    expect(picker).toEqual({
      label: "Show organization",
      options: [
        { id: "all", name: "All organizations" },
        { id: "org-home", name: "Home (personal)" },
        { id: "org-team", name: "Team" },
      ],
      selected: "org-team",
      routeOnChange: null,
    });
  });

  it("shows the active organization in collections and returns to the overview", () => {
    const picker = organizationPicker(shell({ ...base, route: { view: "collections", collectionId: "c1" } }));
    expect(picker?.label).toBe("Collections of organization");
    expect(picker?.options.map((option) => option.id)).toEqual(["org-home", "org-team"]);
    expect(picker?.selected).toBe("org-home");
    expect(picker?.routeOnChange).toEqual({ view: "collections" });
  });

  it.each([
    ["one organization", { organizations: [home] }],
    ["no cloud library", { cloudLibrary: null }],
    ["the mac view", { route: { view: "mac" as const } }],
    ["the review view", { route: { view: "review" as const } }],
    ["the upload view", { route: { view: "upload" as const } }],
  ])("is absent with %s", (_case, patch) => {
    expect(organizationPicker(shell({ ...base, ...patch }))).toBeNull();
  });
});

describe("library gate applies", () => {
  it.each([
    ["skills", true, false],
    ["skills", false, true],
    ["mac", true, true],
    ["review", false, false],
    ["collections", false, false],
    ["upload", false, true],
  ] as const)("in %s with cloud library %s: %s", (view, withCloud, expected) => {
    expect(gateApplies({ route: { view }, cloudLibrary: withCloud ? cloudLibrary([]) : null })).toBe(expected);
  });
});
