// The page's routes: "/" (the screens, loaded on first use) under the root;
// every other path renders the root's not-found page.
import { NotFound } from "./NotFound";
import { Root } from "./Root";
import { lazyRouteComponent, type RootRoute } from "./router";

export const routeTree: RootRoute = {
  component: Root,
  notFoundComponent: NotFound,
  children: [{ path: "/", component: lazyRouteComponent(() => import("./routes/library"), "component") }],
};
