// The page's one notifications region, "Notifications alt+T", in the
// bottom-right corner. Alt+T moves focus into it so keyboard users can reach
// a toast's action; the region itself stays mounted while empty. At most the
// three newest toasts show; an older one comes back when a newer one closes.
// The kit is loaded after the first screen, so the buttons here are plain
// ones with the kit's classes.
import { useEffect, useRef, useSyncExternalStore, type CSSProperties, type MouseEvent } from "react";
import { buttonClass } from "../../ui/buttonClass";
import { Icon } from "../../ui/icons";
import { useTheme } from "../theme";
import { ToastIcon } from "./icons";
import { toast, toastStore, type Toast } from "./store";
import "./toaster.css";

/** How many toasts show at once. */
export const visibleToasts = 3;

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

/**
 * Closes a toast from one of its own buttons. Focus inside it moves to a
 * neighbouring toast, or to the region, instead of falling back to the page.
 */
function closeFrom(event: MouseEvent<HTMLElement>, id: string) {
  const item = event.currentTarget.closest("li");
  if (item?.contains(document.activeElement)) {
    const neighbour = (item.nextElementSibling ?? item.previousElementSibling ?? item.closest("section")) as HTMLElement | null;
    neighbour?.focus();
  }
  toast.dismiss(id);
}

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
          className={buttonClass("secondary", "sm", "cn-toast-action")}
          onClick={(event) => {
            entry.action?.onClick();
            closeFrom(event, entry.id);
          }}
        >
          {entry.action.label}
        </button>
      )}
      <button
        type="button"
        aria-label="Close notification"
        title="Close notification"
        className={buttonClass("ghost", "sm", "cn-toast-close")}
        onClick={(event) => closeFrom(event, entry.id)}
      >
        <Icon name="x" size={14} />
      </button>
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
          {toasts.slice(-visibleToasts).map((entry) => (
            <ToastEntry key={entry.id} entry={entry} />
          ))}
        </ol>
      )}
    </section>
  );
}
