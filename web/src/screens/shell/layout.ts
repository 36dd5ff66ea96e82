// How the shell fits the window: the sidebar's width, the right-hand panel's
// width and the list's least width decide whether the sidebar folds to icons
// (as Ctrl+B does) and, narrower still, whether the panel lies over the list.
import { useEffect, useState } from "react";

export const sidebarWidth = { full: 240, collapsed: 56 } as const;
/** The panel's bounds: at most half the window, at most 44 rem, at least 20 rem. */
export const panelBounds = { min: 320, max: 704 } as const;
/** The least width of the list column: a 240 px title, the 9.5 rem status column, the
 *  table's padding and a vertical scroll bar, which a long list always has. */
export const listMinWidth = 440;

export type ShellLayout = { collapseSidebar: boolean; overlayPanel: boolean };

/** The layout a window `width` wide needs while a panel is open (or not). */
export function shellLayout(width: number, panelOpen: boolean): ShellLayout {
  if (!panelOpen) return { collapseSidebar: false, overlayPanel: false };
  const panel = Math.max(panelBounds.min, Math.min(width / 2, panelBounds.max));
  if (width - sidebarWidth.full - panel >= listMinWidth) return { collapseSidebar: false, overlayPanel: false };
  // Folded, the panel gives up width down to its minimum before it covers the list.
  if (width - sidebarWidth.collapsed - panelBounds.min >= listMinWidth) return { collapseSidebar: true, overlayPanel: false };
  return { collapseSidebar: true, overlayPanel: true };
}

export function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return width;
}
