// The page's router.
export { createRouter, Router } from "./router";
export type { ChildRoute, Match, RootRoute, RouterLocation, RouterOptions } from "./router";
export { lazyRouteComponent } from "./lazyComponent";
export type { LazyRouteComponent } from "./lazyComponent";
export { Link, Outlet, RouterProvider, useLocation, useRouter } from "./react";
