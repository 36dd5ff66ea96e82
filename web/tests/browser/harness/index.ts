// Browser harness: the BUILT page in headless Chromium against a scripted fake
// core in Node (see fakeCore.ts), so screens are tested without the native
// window. `npm run test:browser` builds nothing itself; `npm test` builds the
// page first.
//
// A suite (tests/browser/suites/<name>.browser.ts):
//   let harness: Harness;
//   beforeAll(async () => { harness = await startHarness(); });
//   afterAll(() => harness.close());
//   const { page, core } = await openPage(harness, { path: "/" });
//   core.answer("get_app_state", sample.appState());  // script answers
//   await core.emit("inventory://changed", payload);  // push events
//
// A test-only entry page (to render one component without the app shell):
//   1. add tests/browser/pages/<name>.html, a page document whose body holds
//      <div id="root"></div> and <script type="module" src="./<name>.tsx"></script>;
//   2. add tests/browser/pages/<name>.tsx, which imports what it needs from
//      src/, renders it into #root and then sets data-ready="true" on #root;
//   3. open it with openPage(harness, { entry: "<name>" }), which returns once
//      #root is marked ready (do not wait for #root to be visible: an empty
//      root is hidden to playwright).
// Entry pages are built with the page's Vite config into a temporary folder
// before the suites run (globalSetup.ts) and never reach dist.
export { openPage, startHarness, waitForHydration } from "./browser";
export type { Harness, OpenedPage, OpenPageOptions } from "./browser";
export { defaultScripts, FakeCore, fail, ok } from "./fakeCore";
export type { Envelope, Script } from "./fakeCore";
export { useCatalogPeers, type CatalogPeers } from "./catalogPeers";
export { axeFindings, expectAccessible, type AxeFinding } from "./axe";
