// The built page in Chromium: the root renders, "/" arrives as its own lazily
// loaded module, other paths show the not-found page, and the page runs under
// the shell's content security policy without a violation.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPage, startHarness, waitForHydration, type Harness } from "../harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(() => harness?.close());

describe("page root", () => {
  it("renders the root and loads the route module of / separately", async () => {
    const opened = await openPage(harness);
    const scripts: string[] = [];
    opened.page.on("request", (request) => {
      if (request.resourceType() === "script") scripts.push(new URL(request.url()).pathname);
    });
    await opened.page.reload();
    await waitForHydration(opened.page);

    const main = opened.page.getByRole("main", { name: "Skills" });
    await main.waitFor();
    expect(new Set(scripts).size).toBeGreaterThanOrEqual(2);
    expect(await opened.page.locator('section[aria-label="Notifications alt+T"]').count()).toBe(1);
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("fetches the route module of / only when / is rendered", async () => {
    const scriptsAt = async (path: string) => {
      const opened = await openPage(harness, { path });
      const scripts = new Set<string>();
      opened.page.on("request", (request) => {
        if (request.resourceType() === "script") scripts.add(new URL(request.url()).pathname);
      });
      await opened.page.reload();
      await waitForHydration(opened.page);
      await opened.close();
      return scripts;
    };
    const elsewhere = await scriptsAt("/elsewhere");
    const root = await scriptsAt("/");
    expect(elsewhere.size).toBeGreaterThan(0);
    expect([...elsewhere].filter((script) => !root.has(script))).toEqual([]);
    expect([...root].filter((script) => !elsewhere.has(script)).length).toBeGreaterThan(0);
  });

  it.each(["/settings", "/skills/writer", "/index"])("shows the not-found page for %s and links back", async (path) => {
    const opened = await openPage(harness, { path });
    const main = opened.page.getByRole("main", { name: "Page not found" });
    await main.waitFor();
    expect(await main.textContent()).toContain("This page is not part of your Quenmarrow library.");

    await opened.page.getByRole("link", { name: "Return to your library" }).click();
    await opened.page.getByRole("main", { name: "Skills" }).waitFor();
    expect(new URL(opened.page.url()).pathname).toBe("/");
    expect(opened.problems).toEqual([]);
    await opened.close();
  });

  it("goes back to the not-found page through the history", async () => {
    const opened = await openPage(harness, { path: "/elsewhere" });
    await opened.page.getByRole("link", { name: "Return to your library" }).click();
    await opened.page.getByRole("main", { name: "Skills" }).waitFor();
    await opened.page.goBack();
    await opened.page.getByRole("main", { name: "Page not found" }).waitFor();
    await opened.close();
  });

  it.each([
    ["dark", null, "dark"],
    ["dark", "light", "light"],
    ["light", "dark", "dark"],
  ] as const)("with a %s system and %s stored, the document is %s", async (colorScheme, stored, expected) => {
    const opened = await openPage(harness, { colorScheme });
    if (stored) {
      await opened.page.evaluate((value) => localStorage.setItem("theme", value), stored);
      await opened.page.reload();
    }
    await waitForHydration(opened.page);
    expect(await opened.page.evaluate(() => document.documentElement.className)).toBe(expected);
    await opened.close();
  });
});
