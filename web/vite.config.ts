// Build of the page that the executable embeds: one page document whose inline
// scripts are the theme script and the route preload, hashed module and asset
// files under /assets/, and the files of public/ at the root. No dev server
// address is baked in; the shell serves the output from its own scheme.
import { defineConfig, type Plugin } from "vite";
import type { OutputChunk } from "rollup";
import react from "@vitejs/plugin-react";
import { themeScriptSource } from "./src/theme/themeScript";

function inlineThemeScript(): Plugin {
  return {
    name: "quenmarrow-theme-script",
    transformIndexHtml: () => [{ tag: "script", children: themeScriptSource, injectTo: "body-prepend" }],
  };
}

// The route module of "/" and the screens module it loads behind its first screen.
const routeModules = ["/src/app/routes/library.tsx", "/src/app/routes/screens.tsx"];

/**
 * The modules of "/" (and their style sheets) are otherwise requested only once
 * the entry module has run. Requested from the document while the entry loads,
 * but only when the page opens at "/", so other paths never fetch them.
 */
function preloadRouteOfRoot(): Plugin {
  return {
    name: "quenmarrow-route-preload",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        // The test-only entry pages have no route of their own.
        if (context.path !== "/index.html") return;
        const links: [string, string][] = [];
        for (const routeModule of routeModules) {
          const chunk = Object.values(context.bundle ?? {}).find(
            // A module can share its chunk with modules of other lazy parts.
            (file): file is OutputChunk => file.type === "chunk" && file.moduleIds.some((id) => id.endsWith(routeModule)),
          );
          if (!chunk) throw new Error(`no chunk for ${routeModule}`);
          links.push(
            [`/${chunk.fileName}`, "modulepreload"],
            ...[...(chunk.viteMetadata?.importedCss ?? [])].map((css): [string, string] => [`/${css}`, "preload"]),
          );
        }
        const script =
          `if(location.pathname==="/")for(const[h,r]of ${JSON.stringify(links)}){` +
          `const l=document.createElement("link");l.rel=r;if(r==="preload")l.as="style";` +
          `l.crossOrigin="";l.href=h;document.head.appendChild(l)}`;
        return [{ tag: "script", children: script, injectTo: "head-prepend" }];
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), inlineThemeScript(), preloadRouteOfRoot()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Source maps would be embedded too; the executable carries only what the page loads.
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
});
