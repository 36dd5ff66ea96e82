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

// The route module of "/": its first screen is drawn from it alone; the screens
// module behind it is left to the route, which asks for it after that frame.
const rootRouteModule = "/src/app/routes/library.tsx";
// The first screen's text is set in the sans face, whose Latin file the page
// would otherwise only ask for once that text is laid out.
const firstScreenFont = /^assets\/inter-latin-wght-normal-[\w-]+\.woff2$/;

/**
 * The route module of "/" is otherwise requested only once the entry module has run. Requested from the document while the entry loads,
 * but only when the page opens at "/", so other paths never fetch it.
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
        const files = Object.values(context.bundle ?? {});
        const chunk = files.find(
          // A module can share its chunk with modules of other lazy parts.
          (file): file is OutputChunk =>
            file.type === "chunk" && file.moduleIds.some((id) => id.endsWith(rootRouteModule)),
        );
        if (!chunk) throw new Error(`no chunk for ${rootRouteModule}`);
        const font = files.find((file) => file.type === "asset" && firstScreenFont.test(file.fileName));
        if (!font) throw new Error("no Latin file of the sans face");
        const links = [`/${chunk.fileName}`, `/${font.fileName}`];
        const script =
          `if(location.pathname==="/")for(const h of ${JSON.stringify(links)}){` +
          `const l=document.createElement("link");if(h.endsWith(".js"))l.rel="modulepreload";` +
          `else{l.rel="preload";l.as="font";l.type="font/woff2"}l.crossOrigin="";l.href=h;document.head.appendChild(l)}`;
        // Before the style sheet link, which would hold a script after it until the sheet has loaded.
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
    // One style sheet, loaded with the document: a lazy module then waits on no sheet of its own.
    cssCodeSplit: false,
  },
});
