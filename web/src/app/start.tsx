// Page start: resolve the first route (loading its module) before the first
// render, so the page never shows an empty outlet, then render as a
// low-priority update and mark the container hydrated once it has committed.
import { startTransition, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { createRouter, RouterProvider, type Router } from "./router";
import { routeTree } from "./routeTree";

export const hydratedAttribute = "data-hydrated";

function Page({ router, onMounted }: { router: Router; onMounted: () => void }) {
  useEffect(onMounted, [onMounted]);
  return <RouterProvider router={router} />;
}

export async function startPage(container: HTMLElement): Promise<void> {
  const router = createRouter({ routeTree, basepath: "" });
  if (!router.state) await router.load();
  const root = createRoot(container);
  const markHydrated = () => container.setAttribute(hydratedAttribute, "true");
  startTransition(() => {
    root.render(<Page router={router} onMounted={markHydrated} />);
  });
}
