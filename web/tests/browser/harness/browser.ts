// Headless Debian Chromium through playwright-core, and `openPage`, which
// loads a built page against a fresh fake core. Every request that is not
// for 127.0.0.1 is aborted, and CSP violations and page errors are collected
// so a suite can assert that none happened. Closing a page first runs
// axe-core over what it shows: a serious or critical finding fails the test.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { expect } from "vitest";
import { expectAccessible } from "./axe";
import { FakeCore } from "./fakeCore";
import { entryPagePath } from "./entryPages";
import { appDist, entryPagesDist } from "./paths";
import { servePages, type PageServer } from "./server";

const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface Harness {
  browser: Browser;
  app: PageServer;
  entries: PageServer;
  close(): Promise<void>;
}

/** One browser and the two page servers for a suite file (beforeAll/afterAll). */
export async function startHarness(): Promise<Harness> {
  // playwright gives each launch an empty, temporary profile folder.
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
  const app = await servePages(appDist);
  const entries = await servePages(entryPagesDist());
  return {
    browser,
    app,
    entries,
    async close() {
      await browser.close();
      await Promise.all([app.close(), entries.close()]);
    },
  };
}

export interface OpenPageOptions {
  /** Address path of the app page, "/" by default. */
  path?: string;
  /** A test-only entry page (tests/browser/pages/<entry>.html) instead of the app. */
  entry?: string;
  core?: FakeCore;
  /** Leave the bridge out, as in a plain browser. */
  outsideShell?: boolean;
  colorScheme?: "light" | "dark";
  /** Open in this page's browser context (a restart: IndexedDB and local storage survive). */
  sameContextAs?: OpenedPage;
}

export interface OpenedPage {
  page: Page;
  core: FakeCore;
  /** CSP violations and uncaught page errors, in the order they happened. */
  problems: string[];
  context: BrowserContext;
  /** Checks the page with axe-core, then closes it, and its context unless it was shared. */
  close(): Promise<void>;
}

export async function openPage(harness: Harness, options: OpenPageOptions = {}): Promise<OpenedPage> {
  const shared = options.sameContextAs?.context;
  const context = shared ?? (await harness.browser.newContext({ colorScheme: options.colorScheme ?? "light" }));
  if (!shared) {
    await context.route("**/*", (route) => {
      const url = new URL(route.request().url());
      return url.hostname === "127.0.0.1" || url.protocol === "data:" ? route.continue() : route.abort();
    });
  }
  const page = await context.newPage();
  const core = options.core ?? new FakeCore();
  if (!options.outsideShell) await core.attach(page);

  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content Security Policy/i.test(message.text())) {
      problems.push(`csp: ${message.text()}`);
    }
  });

  const server = options.entry ? harness.entries : harness.app;
  const path = options.entry ? entryPagePath(options.entry) : (options.path ?? "/");
  await page.goto(server.origin + path);
  // "attached", not visible: a root holding only fixed-position or empty content counts as hidden.
  if (options.entry) await page.waitForSelector("#root[data-ready='true']", { state: "attached" });
  const close = async () => {
    try {
      await expectAccessible(page, expect.getState().currentTestName ?? page.url());
    } finally {
      await (shared ? page.close() : context.close());
    }
  };
  return { page, core, problems, context, close };
}

/** Waits until the app page has rendered its first route. */
export async function waitForHydration(page: Page): Promise<void> {
  await page.waitForSelector("#root[data-hydrated='true']", { state: "attached" });
}
