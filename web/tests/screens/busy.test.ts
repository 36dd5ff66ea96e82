// Slow actions pressed twice before their answer: one command goes out, the
// busy state shows while it runs, and once the answer is in a new press works.
import { afterEach, describe, expect, it } from "vitest";
import type { ShellState } from "../../src/screens/shell/state";
import { ok, type CommandHandler, type Envelope } from "../support/fakeBridge";
import * as sample from "../support/records";
import { drain, signedInShell, type Fixture } from "./fixture";

let fixture: Fixture | null = null;
afterEach(() => {
  fixture?.done();
  fixture = null;
});

/** A command whose answers wait until `release` is called. */
function held(answer: Envelope) {
  const waiting: (() => void)[] = [];
  return {
    handler: () => new Promise<Envelope>((resolve) => waiting.push(() => resolve(answer))),
    release: () => waiting.splice(0).forEach((resolve) => resolve()),
  };
}

const scanned = ok({ scannedLocations: 2, discoveredSkills: 0, warnings: [], state: sample.appState() });
const plan = sample.changePlan({ id: "plan-1", kind: "placement", operations: [sample.placeSkill()] }) as never;

interface Case {
  cmd: string;
  answer: Envelope;
  /** What shows the action is running. */
  shown: Partial<ShellState>;
  signedOut?: boolean;
  before?(f: Fixture): void;
  press(f: Fixture): Promise<void>;
}

const cases: [string, Case][] = [
  [
    "GitHub import",
    {
      cmd: "prepare_url_import",
      answer: ok(sample.changePlan({ kind: "github_import", operations: [] })),
      shown: { githubPreparing: true },
      before: (f) => f.store.callbacks.setGithubUrl(" https://github.com/owner/repository "),
      press: (f) => f.store.callbacks.importFromGithub(),
    },
  ],
  [
    "sign-in",
    {
      cmd: "cloud_sign_in",
      answer: ok({ signedIn: false, state: "signed_out" }),
      shown: { busy: true },
      signedOut: true,
      press: (f) => f.store.signIn(),
    },
  ],
  ["scan", { cmd: "scan_inventory", answer: scanned, shown: { busy: true, scanning: true }, press: (f) => f.store.scanInventory() }],
  [
    "confirm and scan",
    {
      cmd: "confirm_agent_folders",
      answer: ok(sample.folderConfiguration({ confirmed: true })),
      shown: { busy: true },
      press: (f) => f.store.confirmAgentFolders(),
    },
  ],
  [
    "choose library",
    { cmd: "choose_library", answer: ok(sample.appState()), shown: { busy: true }, press: (f) => f.store.chooseLibrary() },
  ],
  [
    "apply",
    {
      cmd: "confirm_change_plan",
      answer: ok(null),
      shown: { busy: true },
      before: (f) => f.store.callbacks.showChangePlan(plan),
      press: (f) => f.store.callbacks.confirmChangePlan(),
    },
  ],
  [
    "check for updates",
    {
      cmd: "check_cloud_updates",
      answer: ok({ checkedAt: "2026-01-01T00:00:00Z", updates: [], localChanges: [] }),
      shown: { checkingUpdates: true },
      press: (f) => f.store.callbacks.checkForCloudUpdates(),
    },
  ],
];

describe("two presses before the answer", () => {
  it.each(cases)("%s sends one command and takes a press again once answered", async (_name, c) => {
    const slow = held(c.answer);
    const session: Record<string, CommandHandler> = c.signedOut
      ? { cloud_session: () => ok({ signedIn: false, state: "signed_out" }) }
      : {};
    const f = (fixture = await signedInShell({
      ...session,
      scan_inventory: () => scanned,
      get_skill_detail: () => ok(null),
      [c.cmd]: slow.handler,
    }));
    c.before?.(f);
    const sent = () => f.commands().filter((cmd) => cmd === c.cmd).length;

    const first = c.press(f);
    const second = c.press(f);
    await drain();
    expect(sent()).toBe(1);
    expect(f.store.getState()).toMatchObject(c.shown);

    slow.release();
    await Promise.all([first, second]);
    await drain();
    const idle = Object.fromEntries(Object.keys(c.shown).map((key) => [key, false]));
    expect(f.store.getState()).toMatchObject(idle);

    c.before?.(f);
    const third = c.press(f);
    await drain();
    slow.release();
    await third;
    expect(sent()).toBe(2);
  });

  it("a scan waits while another busy operation runs, but choosing the library does not", async () => {
    const slow = held(ok(sample.folderConfiguration()));
    const f = (fixture = await signedInShell({ find_agent_folders: slow.handler, choose_library: () => ok(sample.appState()) }));
    const finding = f.store.findAgentFolders();
    await f.store.scanInventory();
    await f.store.chooseLibrary();
    expect(f.commands()).not.toContain("scan_inventory");
    expect(f.commands()).toContain("choose_library");
    slow.release();
    await finding;
  });
});
