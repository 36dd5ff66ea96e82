// Test-only page: the command client, the events and the toaster without the
// app shell. Specs drive them through `window.core` under the page's policy.
import { createRoot } from "react-dom/client";
import { desktopApi } from "../../../src/api";
import { desktopEvents } from "../../../src/events";
import { ThemeProvider } from "../../../src/app/theme";
import { toast, Toaster } from "../../../src/app/toaster";

Object.assign(window, { core: { desktopApi, desktopEvents, toast } });

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <ThemeProvider>
      <Toaster />
    </ThemeProvider>,
  );
  container.setAttribute("data-ready", "true");
}
