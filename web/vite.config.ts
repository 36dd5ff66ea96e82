// Build of the page that the executable embeds: one page document whose only
// inline script is the theme script, hashed module and asset files under
// /assets/, and the files of public/ at the root. No dev server address is
// baked in; the shell serves the output from its own scheme.
import { defineConfig, type HtmlTagDescriptor, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { themeScriptSource } from "./src/theme/themeScript";

function inlineThemeScript(): Plugin {
  return {
    name: "quenmarrow-theme-script",
    transformIndexHtml: () => [{ tag: "script", children: themeScriptSource, injectTo: "body-prepend" }],
  };
}

// The screens of "/" are a chunk of their own, found only once the main module
// has run; the document names it (and its style sheets) so that it loads while
// the main module does, not after it.
const firstRouteModule = "/src/app/routes/library.tsx";

function preloadFirstRoute(): Plugin {
  return {
    name: "quenmarrow-preload-first-route",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const chunks = Object.values(context.bundle ?? {});
        const route = chunks.find((c) => c.type === "chunk" && c.facadeModuleId?.endsWith(firstRouteModule));
        if (!route || route.type !== "chunk") return [];
        const entry = context.chunk;
        const modules = [route.fileName, ...route.imports].filter(
          (file) => file !== entry?.fileName && !entry?.imports.includes(file),
        );
        const styles = [...(route.viteMetadata?.importedCss ?? [])];
        const tags: HtmlTagDescriptor[] = [
          ...modules.map((file) => ({
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` },
            injectTo: "head" as const,
          })),
          ...styles.map((file) => ({
            tag: "link",
            attrs: { rel: "stylesheet", crossorigin: true, href: `/${file}` },
            injectTo: "head" as const,
          })),
        ];
        return tags;
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), inlineThemeScript(), preloadFirstRoute()],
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
