// The toaster's icons, drawn inline so the page loads no image for them.
import type { ToastKind } from "./store";

const frame = {
  width: 16,
  height: 16,
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 2,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": true,
};

export function ToastIcon({ kind }: { kind: ToastKind }) {
  switch (kind) {
    case "success":
      return (
        <svg {...frame} className="size-4">
          <circle cx="12" cy="12" r="10" />
          <path d="m9 12 2 2 4-4" />
        </svg>
      );
    case "info":
      return (
        <svg {...frame} className="size-4">
          <circle cx="12" cy="12" r="10" />
          <path d="M12 16v-4M12 8h.01" />
        </svg>
      );
    case "warning":
      return (
        <svg {...frame} className="size-4">
          <path d="m21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3" />
          <path d="M12 9v4M12 17h.01" />
        </svg>
      );
    case "error":
      return (
        <svg {...frame} className="size-4">
          <path d="M7.86 2h8.28L22 7.86v8.28L16.14 22H7.86L2 16.14V7.86z" />
          <path d="m15 9-6 6M9 9l6 6" />
        </svg>
      );
    case "loading":
      return (
        <svg {...frame} className="size-4 animate-spin">
          <path d="M21 12a9 9 0 1 1-6.22-8.56" />
        </svg>
      );
    default:
      return null;
  }
}
