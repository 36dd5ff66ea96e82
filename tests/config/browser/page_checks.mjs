// Loads the served page in headless Chromium (playwright-core from web/) and
// reports, as one JSON object on stdout, what the page looked like when its
// container element was parsed (before first paint), which policy violations
// it reported, and whether a direct fetch got through.
// Usage: node page_checks.mjs <origin> <web folder>
import { createRequire } from "node:module";
import path from "node:path";

const [origin, webDir] = process.argv.slice(2);
const require = createRequire(path.join(webDir, "package.json"));
const { chromium } = require("playwright-core");

function observePage(stored) {
  if (stored === "<unreadable>") {
    Object.defineProperty(window, "localStorage", { get() { throw new Error("storage denied"); } });
  } else if (stored !== null) {
    localStorage.setItem("theme", stored);
  }
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
  new MutationObserver((_records, observer) => {
    if (document.getElementById("root") === null) return;
    const html = document.documentElement;
    window.__firstPaint = { className: html.className, colorScheme: html.style.colorScheme };
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

async function visit(browser, { page: pagePath, stored = null, scheme = "light", fetchUrl = null }) {
  const context = await browser.newContext({ colorScheme: scheme });
  const page = await context.newPage();
  const failed = [];
  page.on("response", (r) => { if (r.status() !== 200) failed.push(`${r.status()} ${r.url()}`); });
  page.on("requestfailed", (r) => failed.push(`failed ${r.url()}`));
  await page.addInitScript(observePage, stored);
  await page.goto(origin + pagePath, { waitUntil: "load", timeout: 60000 });
  let fetched = null;
  if (fetchUrl !== null) {
    fetched = await page.evaluate(async (url) => {
      try { await fetch(url); return "fetched"; } catch { return "refused"; }
    }, fetchUrl);
  }
  await page.waitForTimeout(100);  // violation events are dispatched asynchronously
  const state = await page.evaluate(() => ({ firstPaint: window.__firstPaint ?? null, violations: window.__violations }));
  await context.close();
  return { ...state, fetched, failed };
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run", "--disable-quic"],
});
try {
  const url = new URL(origin);
  const cases = {
    nothingStoredDark: { page: "/index.html", scheme: "dark" },
    nothingStoredLight: { page: "/index.html", scheme: "light" },
    emptyStoredDark: { page: "/index.html", stored: "", scheme: "dark" },
    systemStoredDark: { page: "/index.html", stored: "system", scheme: "dark" },
    lightStoredDark: { page: "/index.html", stored: "light", scheme: "dark" },
    darkStoredLight: { page: "/index.html", stored: "dark", scheme: "light" },
    unknownStored: { page: "/index.html", stored: "sepia", scheme: "dark" },
    unreadableStorage: { page: "/index.html", stored: "<unreadable>", scheme: "dark" },
    tamperedInlineScript: { page: "/tampered.html", scheme: "dark" },
    directFetch: { page: "/index.html", fetchUrl: `http://localhost:${url.port}/index.html` },
  };
  // One case at a time: side by side, a loaded machine made the browser reuse
  // spare connections that the server had already timed out.
  const results = {};
  for (const [name, options] of Object.entries(cases)) results[name] = await visit(browser, options);
  process.stdout.write(JSON.stringify(results));
} finally {
  await browser.close();
}
