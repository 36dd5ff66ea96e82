// The root route: the theme provider around the route outlet and the toaster.
import { ThemeProvider } from "./theme";
import { Toaster } from "./toaster";
import { Outlet } from "./router";

export function Root() {
  return (
    <ThemeProvider>
      <Outlet />
      <Toaster />
    </ThemeProvider>
  );
}
