// axe-core over the page as it stands: the suites check every screen they
// open, and a serious or critical finding fails the test that showed it. The
// script is handed to the page through the debugging protocol, so the page's
// content security policy (which would refuse an inline script) stays as it is.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";

let source: string | null = null;
const axeSource = () => (source ??= readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8"));

export interface AxeFinding {
  id: string;
  impact: string;
  help: string;
  targets: string[];
}

/** The serious and critical findings of axe-core on the page's current document. */
export async function axeFindings(page: Page): Promise<AxeFinding[]> {
  const loaded = await page.evaluate(() => typeof (window as unknown as { axe?: unknown }).axe === "object");
  if (!loaded) await page.evaluate(axeSource());
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(context: unknown, options: unknown): Promise<{ violations: unknown[] }> } }).axe;
    const result = await axe.run(document, {
      resultTypes: ["violations"],
      // Off by default in axe; pointer targets under 24 px were found by hand before.
      rules: { "target-size": { enabled: true } },
    });
    type Violation = { id: string; impact: string | null; help: string; nodes: { target: unknown[] }[] };
    return (result.violations as Violation[])
      .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
      .map((violation) => ({
        id: violation.id,
        impact: violation.impact ?? "",
        help: violation.help,
        targets: violation.nodes.slice(0, 5).map((node) => node.target.map(String).join(" ")),
      }));
  });
}

/** Fails with the findings listed when axe-core finds anything serious or critical. */
export async function expectAccessible(page: Page, scene: string): Promise<void> {
  if (page.isClosed()) return;
  // Colours measured half-way through a transition (a theme switch, a hover
  // fade) would read as a contrast fault that no settled screen has.
  await page
    .waitForFunction(
      () => document.getAnimations().every((animation) => !(animation instanceof CSSTransition) || animation.playState !== "running"),
      null,
      { timeout: 5_000 },
    )
    .catch(() => undefined);
  const findings = await axeFindings(page);
  if (findings.length === 0) return;
  const lines = findings.map((finding) => `  ${finding.impact} ${finding.id}: ${finding.help}\n    ${finding.targets.join("\n    ")}`);
  throw new Error(`axe-core found ${findings.length} serious or critical problem(s) in ${scene}:\n${lines.join("\n")}`);
}
