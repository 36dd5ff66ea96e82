// A small history router for a page with few routes: one root route that
// renders the matched child through <Outlet>, or its not-found component for
// any other path. Scroll positions are kept per history entry in session
// storage, so going back restores where the user was.
import type { ComponentType } from "react";
import type { LazyRouteComponent } from "./lazyComponent";

export interface ChildRoute {
  path: string;
  component: ComponentType | LazyRouteComponent;
}

export interface RootRoute {
  component: ComponentType;
  notFoundComponent: ComponentType;
  children: ChildRoute[];
}

export interface RouterOptions {
  routeTree: RootRoute;
  basepath?: string;
}

export interface RouterLocation {
  pathname: string;
  hash: string;
  key: string;
}

export interface Match {
  route: ChildRoute | null;
  location: RouterLocation;
}

const scrollStorageKey = "quenmarrow.router.scroll";

export class Router {
  readonly routeTree: RootRoute;
  readonly basepath: string;
  private current: Match | null = null;
  private listeners = new Set<() => void>();
  private popped = false;

  constructor(options: RouterOptions) {
    this.routeTree = options.routeTree;
    this.basepath = (options.basepath ?? "").replace(/\/$/, "");
  }

  /** The resolved match; null until `load` has run once. */
  get state(): Match | null {
    return this.current;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): Match | null => this.current;

  /** Resolves the current address and loads its route component. */
  async load(): Promise<void> {
    const location = this.readLocation();
    const route = this.routeTree.children.find((child) => child.path === location.pathname) ?? null;
    if (route && "preload" in route.component) await route.component.preload();
    this.current = { route, location };
    for (const listener of this.listeners) listener();
  }

  /** Starts following the history; call once the first match is rendered. */
  start(): () => void {
    if ("scrollRestoration" in history) history.scrollRestoration = "manual";
    const onPop = () => {
      this.popped = true;
      void this.load();
    };
    const onHide = () => this.saveScroll();
    window.addEventListener("popstate", onPop);
    window.addEventListener("pagehide", onHide);
    return () => {
      window.removeEventListener("popstate", onPop);
      window.removeEventListener("pagehide", onHide);
    };
  }

  async navigate(to: string, options: { replace?: boolean } = {}): Promise<void> {
    this.saveScroll();
    const state = { key: newKey() };
    const url = this.basepath + to;
    if (options.replace) history.replaceState(state, "", url);
    else history.pushState(state, "", url);
    this.popped = false;
    await this.load();
  }

  /** After a render: restore a saved position on history moves, else the fragment or the top. */
  restoreScroll(): void {
    const location = this.current?.location;
    if (!location) return;
    const saved = this.popped ? readScrollTable()[location.key] : undefined;
    this.popped = false;
    if (saved) {
      window.scrollTo(saved[0], saved[1]);
      return;
    }
    const target = location.hash ? document.getElementById(decodeURIComponent(location.hash.slice(1))) : null;
    if (target) target.scrollIntoView();
    else window.scrollTo(0, 0);
  }

  private readLocation(): RouterLocation {
    let pathname = window.location.pathname;
    if (this.basepath && pathname.startsWith(this.basepath)) pathname = pathname.slice(this.basepath.length) || "/";
    const state = history.state as { key?: unknown } | null;
    let key = typeof state?.key === "string" ? state.key : "";
    if (!key) {
      key = newKey();
      history.replaceState({ ...(state ?? {}), key }, "");
    }
    return { pathname, hash: window.location.hash, key };
  }

  private saveScroll(): void {
    const key = this.current?.location.key;
    if (!key) return;
    const table = readScrollTable();
    table[key] = [window.scrollX, window.scrollY];
    try {
      sessionStorage.setItem(scrollStorageKey, JSON.stringify(table));
    } catch {
      // Without session storage, going back starts at the top.
    }
  }
}

function newKey(): string {
  return Math.random().toString(36).slice(2, 10);
}

function readScrollTable(): Record<string, [number, number]> {
  try {
    const parsed: unknown = JSON.parse(sessionStorage.getItem(scrollStorageKey) ?? "{}");
    return typeof parsed === "object" && parsed !== null ? (parsed as Record<string, [number, number]>) : {};
  } catch {
    return {};
  }
}

export function createRouter(options: RouterOptions): Router {
  return new Router(options);
}
