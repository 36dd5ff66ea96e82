// React bindings of the router: the provider, the outlet of the root route
// and links that navigate without reloading the page.
import {
  createContext,
  Suspense,
  useContext,
  useEffect,
  useLayoutEffect,
  useSyncExternalStore,
  type AnchorHTMLAttributes,
  type MouseEvent,
} from "react";
import type { Match, Router } from "./router";

const RouterContext = createContext<Router | null>(null);
const MatchContext = createContext<Match | null>(null);

export function RouterProvider({ router }: { router: Router }) {
  const match = useSyncExternalStore(router.subscribe, router.snapshot, router.snapshot);
  useEffect(() => router.start(), [router]);
  useLayoutEffect(() => router.restoreScroll(), [router, match]);
  if (!match) return null;
  const Root = router.routeTree.component;
  return (
    <RouterContext.Provider value={router}>
      <MatchContext.Provider value={match}>
        <Root />
      </MatchContext.Provider>
    </RouterContext.Provider>
  );
}

export function Outlet() {
  const router = useRouter();
  const match = useContext(MatchContext);
  if (!match) return null;
  const Component = match.route?.component ?? router.routeTree.notFoundComponent;
  return (
    <Suspense fallback={null}>
      <Component />
    </Suspense>
  );
}

export function useRouter(): Router {
  const router = useContext(RouterContext);
  if (!router) throw new Error("useRouter is used outside the router provider.");
  return router;
}

export function useLocation() {
  const match = useContext(MatchContext);
  if (!match) throw new Error("useLocation is used outside the router provider.");
  return match.location;
}

type LinkProps = Omit<AnchorHTMLAttributes<HTMLAnchorElement>, "href"> & { to: string };

export function Link({ to, onClick, ...rest }: LinkProps) {
  const router = useRouter();
  const follow = (event: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(event);
    const plainClick = event.button === 0 && !event.metaKey && !event.ctrlKey && !event.shiftKey && !event.altKey;
    if (event.defaultPrevented || !plainClick || rest.target) return;
    event.preventDefault();
    void router.navigate(to);
  };
  return <a {...rest} href={router.basepath + to} onClick={follow} />;
}
