// A route component loaded on first use. `preload` fetches the module ahead
// of rendering; once it has arrived the component renders without suspending.
import { lazy, type ComponentType } from "react";

export interface LazyRouteComponent {
  (props: object): React.ReactNode;
  preload: () => Promise<void>;
}

export function lazyRouteComponent<M extends Record<string, unknown>>(
  importer: () => Promise<M>,
  exportName: keyof M & string,
): LazyRouteComponent {
  let loaded: ComponentType | null = null;
  let pending: Promise<ComponentType> | null = null;

  const load = () =>
    (pending ??= importer().then((module) => {
      loaded = module[exportName] as ComponentType;
      return loaded;
    }));

  const Lazy = lazy(() => load().then((component) => ({ default: component })));

  const Route = (props: object) => {
    const Loaded = loaded;
    return Loaded ? <Loaded {...props} /> : <Lazy {...props} />;
  };
  return Object.assign(Route, { preload: () => load().then(() => undefined) });
}
