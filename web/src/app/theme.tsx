// Theme provider: keeps the preference ("light", "dark" or "system") under
// the same storage key the pre-paint theme script reads, and keeps the
// document element's class and colour scheme in step, following the system
// scheme while the preference is "system". Storage failures leave it in memory.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { defaultTheme, themeStorageKey } from "../theme/themeScript";

export type ThemePreference = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

interface ThemeContextValue {
  /** The stored preference; an unknown stored text is kept as it is. */
  theme: string;
  resolvedTheme: string;
  systemTheme: ResolvedTheme;
  setTheme: (theme: ThemePreference) => void;
}

const darkQuery = "(prefers-color-scheme: dark)";

const ThemeContext = createContext<ThemeContextValue | null>(null);

function readStoredTheme(): string {
  try {
    return localStorage.getItem(themeStorageKey) || defaultTheme;
  } catch {
    return defaultTheme;
  }
}

function systemScheme(): ResolvedTheme {
  return typeof matchMedia === "function" && matchMedia(darkQuery).matches ? "dark" : "light";
}

function applyTheme(resolved: string): void {
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(resolved);
  if (resolved === "light" || resolved === "dark") root.style.colorScheme = resolved;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState(readStoredTheme);
  const [systemTheme, setSystemTheme] = useState(systemScheme);

  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const query = matchMedia(darkQuery);
    const onChange = () => setSystemTheme(query.matches ? "dark" : "light");
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);

  const resolvedTheme = theme === "system" ? systemTheme : theme;
  useEffect(() => applyTheme(resolvedTheme), [resolvedTheme]);

  const setTheme = useCallback((next: ThemePreference) => {
    setThemeState(next);
    try {
      localStorage.setItem(themeStorageKey, next);
    } catch {
      // The choice still holds for this session.
    }
  }, []);

  const value = useMemo(
    () => ({ theme, resolvedTheme, systemTheme, setTheme }),
    [theme, resolvedTheme, systemTheme, setTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme is used outside the theme provider.");
  return value;
}
