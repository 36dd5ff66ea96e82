// Automatic installs: the installed rows made from a library state, the
// pending installs joined with the synced library view, and the installer's
// single chain with its attempted keys.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installedCloudSkills, type InstalledCloudSkill } from "../../../src/sync/runtime";
import { startDesktopSync } from "../../../src/sync/runtime/startDesktopSync";
import { appState, cloudLink, hashA, hashB, skillSummary } from "../../support/records";
import { deferred } from "../../screens/collections/scriptedApi";
import { flush, scriptedRuntime, type ScriptOptions } from "./fakes";
import type { AppState } from "../../../src/records";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const skillId = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const revisionId = (n: number) => `10000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const hashOf = (c: string) => c.repeat(64);

function installedRow(n: number, overrides: Partial<InstalledCloudSkill> = {}): InstalledCloudSkill {
  return {
    id: skillId(n),
    organizationId: "a",
    downloadedHash: hashA,
    installedVersion: 1,
    pinnedRevisionId: null,
    syncStatus: "downloaded",
    ...overrides,
  };
}

function libraryRow(n: number, overrides: Record<string, unknown> = {}) {
  return {
    id: skillId(n),
    organization_id: "a",
    deleted_at: null,
    current_revision_id: revisionId(n),
    content_hash: hashB,
    revision_version: 2,
    ...overrides,
  };
}

async function running(script: ScriptOptions, installed: InstalledCloudSkill[], rows: Record<string, unknown>[]) {
  const run = scriptedRuntime(script);
  const starting = startDesktopSync({ ...run.options, installed });
  await flush();
  const library = run.organizations.get("a")!.library;
  for (const row of rows) library.insert(row);
  const handle = await starting;
  await flush();
  return { run, handle, library };
}

const target = (n: number, overrides: Record<string, string> = {}) => ({
  organizationId: "a",
  skillId: skillId(n),
  revisionId: revisionId(n),
  expectedHash: hashB,
  ...overrides,
});

describe("installed rows from a library state", () => {
  it("keeps downloaded cloud skills with a local id, lower-cased, the later one of a cloud skill winning", () => {
    const state = appState({
      skills: [
        skillSummary({ id: "l1", cloud: cloudLink({ cloudSkillId: "ABC", downloadedHash: "A".repeat(64), cloudRevisionHash: hashA, cloudRevisionVersion: 3, localSkillId: "l1" }) }),
        skillSummary({ id: "l2", cloud: cloudLink({ cloudSkillId: "abc", downloadedHash: hashB, cloudRevisionHash: hashA, cloudRevisionVersion: 4, localSkillId: "l2", pinnedRevisionId: "rev-1", syncStatus: "local_changes" }) }),
        skillSummary({ id: "l3", cloud: cloudLink({ cloudSkillId: "no-download", downloadedHash: null, localSkillId: "l3" }) }),
        skillSummary({ id: "l4", cloud: cloudLink({ cloudSkillId: "no-local", downloadedHash: hashA, localSkillId: null }) }),
        skillSummary({ id: "l5", cloud: null }),
      ],
    }) as AppState;
    expect(installedCloudSkills(state)).toEqual([
      { id: "abc", organizationId: expect.any(String), downloadedHash: hashB, installedVersion: null, pinnedRevisionId: "rev-1", syncStatus: "local_changes" },
    ]);
    const single = appState({
      skills: [skillSummary({ cloud: cloudLink({ cloudSkillId: "X", downloadedHash: "A".repeat(64), cloudRevisionHash: "A".repeat(64), cloudRevisionVersion: 3, localSkillId: "l1" }) })],
    }) as AppState;
    expect(installedCloudSkills(single)[0]).toMatchObject({ id: "x", downloadedHash: hashA, installedVersion: 3 });
    expect(installedCloudSkills(null)).toEqual([]);
  });
});

describe("pending installs", () => {
  it("sends one install for a newer revision and reports the applied one", async () => {
    const { run, handle } = await running({}, [installedRow(1)], [libraryRow(1)]);
    expect(run.api.automaticCloudInstall.mock.calls).toEqual([[target(1)]]);
    expect(run.installed).toEqual([target(1)]);
    await handle.stop();
  });

  it.each([
    ["pinned", installedRow(1, { pinnedRevisionId: "r" }), libraryRow(1)],
    ["with local changes", installedRow(1, { syncStatus: "local_changes" }), libraryRow(1)],
    ["deleted in the cloud", installedRow(1), libraryRow(1, { deleted_at: "2025-01-01T00:00:00Z" })],
    ["installed version equal", installedRow(1, { installedVersion: 2 }), libraryRow(1)],
    ["installed version newer", installedRow(1, { installedVersion: 5 }), libraryRow(1)],
    ["current revision not synced", installedRow(1), libraryRow(1, { content_hash: null, revision_version: null })],
    ["same hash", installedRow(1, { installedVersion: null }), libraryRow(1, { content_hash: hashA })],
    ["another organization", installedRow(1), libraryRow(1, { organization_id: "b" })],
  ])("never offers a skill %s", async (_case, installed, row) => {
    const { run, handle } = await running({}, [installed], [row]);
    expect(run.api.automaticCloudInstall).not.toHaveBeenCalled();
    await handle.stop();
  });

  it("offers a skill whose installed version is unknown", async () => {
    const { run, handle } = await running({}, [installedRow(1, { installedVersion: null })], [libraryRow(1)]);
    expect(run.api.automaticCloudInstall).toHaveBeenCalledTimes(1);
    await handle.stop();
  });

  it("does not offer a skipped revision again, but a new current revision of that skill", async () => {
    const { run, handle, library } = await running({ install: async () => "skipped" }, [installedRow(1)], [libraryRow(1)]);
    handle.recheckInstalls();
    library.update(skillId(1), (row) => ({ ...row, title: "touched" }));
    await flush();
    expect(run.api.automaticCloudInstall).toHaveBeenCalledTimes(1);
    library.update(skillId(1), (row) => ({ ...row, current_revision_id: revisionId(9), content_hash: hashOf("c"), revision_version: 3 }));
    await flush();
    expect(run.api.automaticCloudInstall.mock.calls.at(-1)).toEqual([target(1, { revisionId: revisionId(9), expectedHash: hashOf("c") })]);
    await handle.stop();
  });

  it("offers a held revision again on a recheck, and sends nothing while automatic updates are off", async () => {
    let autoUpdate = true;
    const { run, handle } = await running({ install: async () => "held", autoUpdate: () => autoUpdate }, [installedRow(1)], [libraryRow(1)]);
    expect(run.api.automaticCloudInstall).toHaveBeenCalledTimes(1);
    autoUpdate = false;
    handle.recheckInstalls();
    await flush();
    expect(run.api.automaticCloudInstall).toHaveBeenCalledTimes(1);
    autoUpdate = true;
    handle.recheckInstalls();
    await flush();
    expect(run.api.automaticCloudInstall).toHaveBeenCalledTimes(2);
    await handle.stop();
  });

  it("does not retry a rejected install while the runtime lives", async () => {
    const error = new Error("refused");
    const { run, handle } = await running({ install: () => Promise.reject(error) }, [installedRow(1)], [libraryRow(1)]);
    handle.recheckInstalls();
    await flush();
    expect(run.api.automaticCloudInstall).toHaveBeenCalledTimes(1);
    expect(run.failedInstalls).toEqual([[target(1), error]]);
    await handle.stop();
  });

  it("installs one at a time in offer order and checks the second against the view when its turn comes", async () => {
    const first = deferred<"applied">();
    const outcomes = [first.promise, Promise.resolve("applied" as const)];
    const { run, handle, library } = await running(
      { install: () => outcomes.shift()! },
      [installedRow(1), installedRow(2), installedRow(3)],
      [libraryRow(1), libraryRow(2), libraryRow(3)],
    );
    expect(run.installs.map((t) => t.skillId)).toEqual([skillId(1)]);
    // While the first runs, skill 2's revision moves on and skill 3's is withdrawn.
    library.update(skillId(2), (row) => ({ ...row, current_revision_id: revisionId(7), content_hash: hashOf("d"), revision_version: 4 }));
    library.update(skillId(3), (row) => ({ ...row, content_hash: hashA }));
    first.resolve("applied");
    await flush();
    expect(run.installs.map((t) => [t.skillId, t.revisionId])).toEqual([
      [skillId(1), revisionId(1)],
      [skillId(2), revisionId(7)],
    ]);
    await handle.stop();
  });

  it("brings the installed rows in line on setInstalled", async () => {
    const { run, handle } = await running({}, [], [libraryRow(1)]);
    expect(run.api.automaticCloudInstall).not.toHaveBeenCalled();
    handle.setInstalled([installedRow(1, { pinnedRevisionId: "r" })]);
    await flush();
    expect(run.api.automaticCloudInstall).not.toHaveBeenCalled();
    handle.setInstalled([installedRow(1)]);
    await flush();
    expect(run.api.automaticCloudInstall).toHaveBeenCalledTimes(1);
    await handle.stop();
  });
});
