// Test-only entry pages: tests/browser/pages/<name>.html with its own module
// (for example <name>.tsx that renders one component). They are built with the
// page's own Vite config into a temporary folder, never into dist, so the
// shipped build carries none of them.
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { entryPagesSource, webRoot } from "./paths";

export function entryPageNames(): string[] {
  if (!existsSync(entryPagesSource)) return [];
  return readdirSync(entryPagesSource)
    .filter((file) => file.endsWith(".html"))
    .map((file) => file.slice(0, -".html".length));
}

export async function buildEntryPages(outDir: string): Promise<void> {
  const names = entryPageNames();
  if (names.length === 0) return;
  const { build } = await import("vite");
  await build({
    root: webRoot,
    configFile: join(webRoot, "vite.config.ts"),
    logLevel: "error",
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: { input: Object.fromEntries(names.map((name) => [name, join(entryPagesSource, `${name}.html`)])) },
    },
  });
}

/** The served path of an entry page in the built folder. */
export const entryPagePath = (name: string) => `/tests/browser/pages/${name}.html`;
