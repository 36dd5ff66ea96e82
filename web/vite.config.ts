// Build of the page that the executable embeds: one page document whose only
// inline script is the theme script, hashed module and asset files under
// /assets/, and the files of public/ at the root. No dev server address is
// baked in; the shell serves the output from its own scheme.
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { themeScriptSource } from "./src/theme/themeScript";

function inlineThemeScript(): Plugin {
  return {
    name: "quenmarrow-theme-script",
    transformIndexHtml: () => [{ tag: "script", children: themeScriptSource, injectTo: "body-prepend" }],
  };
}

export default defineConfig({
  plugins: [react(), inlineThemeScript()],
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
