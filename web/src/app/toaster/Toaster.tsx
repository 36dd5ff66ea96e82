// The page's one notifications region, "Notifications alt+T", in the
// bottom-right corner. Alt+T moves focus into it so keyboard users can reach
// a toast's action; the region itself stays mounted while empty.
import { useEffect, useRef, useSyncExternalStore, type CSSProperties } from "react";
import { useTheme } from "../theme";
import { ToastIcon } from "./icons";
import { toast, toastStore, type Toast } from "./store";

const regionStyle: CSSProperties = {
  position: "fixed",
  right: 16,
  bottom: 16,
  zIndex: 1000,
  outline: "none",
};

const listStyle: CSSProperties = {
  display: "flex",
  flexDirection: "column",
  gap: 8,
  margin: 0,
  padding: 0,
  listStyle: "none",
  width: 356,
  maxWidth: "calc(100vw - 32px)",
};

const toastStyle: CSSProperties = {
  display: "flex",
  alignItems: "flex-start",
  gap: 8,
  padding: "12px 14px",
  background: "var(--popover)",
  color: "var(--popover-foreground)",
  border: "1px solid var(--border)",
  borderRadius: "var(--radius)",
  boxShadow: "0 4px 12px rgb(0 0 0 / 0.1)",
};

function ToastEntry({ entry }: { entry: Toast }) {
  return (
    <li className="cn-toast" data-type={entry.kind} style={toastStyle} tabIndex={0}>
      <ToastIcon kind={entry.kind} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div data-title="">{entry.title}</div>
        {entry.description !== undefined && <div data-description="">{entry.description}</div>}
      </div>
      {entry.action && (
        <button
          type="button"
          data-action=""
          onClick={() => {
            entry.action?.onClick();
            toast.dismiss(entry.id);
          }}
        >
          {entry.action.label}
        </button>
      )}
    </li>
  );
}

export function Toaster() {
  const toasts = useSyncExternalStore(toastStore.subscribe, toastStore.snapshot, toastStore.snapshot);
  const { theme } = useTheme();
  const region = useRef<HTMLElement>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.altKey && event.code === "KeyT") {
        event.preventDefault();
        const first = region.current?.querySelector<HTMLElement>(".cn-toast");
        (first ?? region.current)?.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  return (
    <section
      ref={region}
      aria-label="Notifications alt+T"
      tabIndex={-1}
      aria-live="polite"
      aria-relevant="additions text"
      aria-atomic="false"
      data-position="bottom-right"
      data-theme={theme || "system"}
      style={regionStyle}
    >
      {toasts.length > 0 && (
        <ol style={listStyle}>
          {toasts.map((entry) => (
            <ToastEntry key={entry.id} entry={entry} />
          ))}
        </ol>
      )}
    </section>
  );
}
