// A scripted native core in Node. The page sees the same bridge as in the
// shell (the frozen `__QUENMARROW__` global and a message handler answering
// envelopes); each call is routed here, recorded and answered by the script.
// Commands without a script answer like the shell: "Command {name} not found".
import type { Page } from "playwright-core";
import * as sample from "../../support/records";
import { sqlScripts, type CatalogAccount, type SqlHost } from "../../support/sqlHost";

export type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };
export type Script = (args: Record<string, unknown>) => Envelope | Promise<Envelope>;

export const ok = (value: unknown): Envelope => ({ ok: true, value });
export const fail = (error: unknown): Envelope => ({ ok: false, error });

/** What a signed-in user with one ready library sees. */
export function defaultScripts(): Record<string, Script> {
  return {
    cloud_session: () => ok({ signedIn: true, state: "signed_in" }),
    cloud_organizations: () => ok([]),
    cloud_library: () => ok(null),
    get_app_state: () => ok(sample.appState()),
    get_folder_configuration: () => ok(sample.folderConfiguration()),
    list_projects: () => ok([]),
    list_unpublished_skills: () => ok([]),
    list_review_items: () => ok([]),
  };
}

export class FakeCore {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private readonly scripts = new Map<string, Script>();
  private page: Page | null = null;
  private readonly pageLoadedHooks: (() => Promise<unknown>)[] = [];
  private document: string | null = null;
  private documentReady: Promise<void> = Promise.resolve();

  private readonly windowLabel: string;

  constructor(scripts: Record<string, Script> = defaultScripts(), options: { windowLabel?: string } = {}) {
    for (const [cmd, script] of Object.entries(scripts)) this.scripts.set(cmd, script);
    this.windowLabel = options.windowLabel ?? "main";
  }

  /** Replaces the answer of one command. */
  on(cmd: string, script: Script): this {
    this.scripts.set(cmd, script);
    return this;
  }

  answer(cmd: string, value: unknown): this {
    return this.on(cmd, () => ok(value));
  }

  reject(cmd: string, error: unknown): this {
    return this.on(cmd, () => fail(error));
  }

  callsOf(cmd: string) {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  /** The SQL service and catalog account commands through the SQL test host; a page load rolls back. */
  useCatalog(host: SqlHost, account: () => CatalogAccount): this {
    for (const [cmd, handler] of Object.entries(sqlScripts(host, account))) this.on(cmd, handler);
    return this.onPageLoaded(() => host.request("rollback"));
  }

  /** Runs before the first call of every newly loaded document, as the shell's page_loaded. */
  onPageLoaded(hook: () => Promise<unknown>): this {
    this.pageLoadedHooks.push(hook);
    return this;
  }

  /** Pushes an event the way the shell does: a call of the page function. */
  async emit(eventName: string, payload: unknown): Promise<void> {
    if (!this.page) throw new Error("The fake core is not attached to a page.");
    await this.page.evaluate(
      ([name, data]) => {
        const deliver = (window as unknown as { __QUENMARROW_EVENT__?: (n: string, p: unknown) => void })
          .__QUENMARROW_EVENT__;
        deliver?.(name, data);
      },
      [eventName, payload] as const,
    );
  }

  /** Installs the bridge in the page; call before the first navigation. */
  async attach(page: Page): Promise<void> {
    this.page = page;
    await page.exposeBinding("__quenmarrowFakeCore", async (_source, sent: { cmd: string; args: Record<string, unknown>; doc: string }) => {
      const { doc, ...message } = sent;
      if (doc !== this.document) {
        this.document = doc;
        this.documentReady = Promise.all(this.pageLoadedHooks.map((hook) => hook())).then(() => undefined);
      }
      await this.documentReady;
      this.calls.push(message);
      const script = this.scripts.get(message.cmd);
      if (!script) return fail(`Command ${message.cmd} not found`);
      return script(message.args);
    });
    await page.addInitScript((windowLabel: string) => {
      // Looked up per call: the binding may be installed after this script.
      // Each document carries its own id, so the core sees a reload.
      const doc = `${Date.now()}-${Math.random()}`;
      const call = (message: unknown) =>
        (window as unknown as { __quenmarrowFakeCore: (m: unknown) => Promise<unknown> }).__quenmarrowFakeCore({
          ...(message as object),
          doc,
        });
      Object.defineProperty(window, "__QUENMARROW__", {
        value: Object.freeze({ windowLabel, protocol: 1 }),
        writable: false,
        configurable: false,
      });
      Object.defineProperty(window, "webkit", {
        value: Object.freeze({
          messageHandlers: Object.freeze({
            quenmarrow: Object.freeze({
              postMessage: (message: unknown) => call(JSON.parse(JSON.stringify(message))),
            }),
          }),
        }),
      });
    }, this.windowLabel);
  }
}
