// The route "/". The screens module is large and the shell opens on the sign-in
// check anyway, so the route shows that screen at once and loads the screens
// behind it, once the first frame is drawn; then the shell takes over.
import { useEffect, useState, type ComponentType } from "react";
import { CheckingSignIn } from "../../screens/shell/CheckingSignIn";

let loaded: ComponentType | null = null;
let loading: Promise<ComponentType> | null = null;

function loadScreens(): Promise<ComponentType> {
  return (loading ??= import("./screens").then((module) => (loaded = module.component)));
}

export function component() {
  const [Screens, setScreens] = useState<ComponentType | null>(() => loaded);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  useEffect(() => {
    if (Screens !== null) return;
    let live = true;
    const frame = requestAnimationFrame(() =>
      setTimeout(() =>
        loadScreens().then(
          (screens) => live && setScreens(() => screens),
          (error: unknown) => live && setFailure({ error }),
        ),
      ),
    );
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [Screens]);
  // A screens module that cannot load fails the route rather than leaving the spinner up.
  if (failure !== null) throw failure.error;
  return Screens === null ? <CheckingSignIn /> : <Screens />;
}
