// Row windowing for long skill tables and lists: only the rows near the
// visible part of the scrolling area are mounted, the rest is blank space of
// the same height. Rows share one height, measured from the mounted ones.
import { useCallback, useLayoutEffect, useRef, useState } from "react";

/** Rows mounted beyond each edge of the visible part. */
const overscan = 8;
/** Rows mounted before anything is measured. */
const firstRows = 40;
const estimatedHeight = 48;

export interface RowWindow {
  start: number;
  end: number;
}

/** The rows of `count`, each `height` high from `top`, that meet [viewTop, viewBottom), with overscan. */
export function rowWindow(count: number, height: number, top: number, viewTop: number, viewBottom: number): RowWindow {
  if (count === 0 || viewBottom <= viewTop) return { start: 0, end: 0 };
  const first = Math.floor((viewTop - top) / height);
  const last = Math.ceil((viewBottom - top) / height);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.max(start, Math.min(count, last + overscan));
  return { start, end };
}

function scrollParentOf(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return node;
  }
  return null;
}

/** The visible vertical band in viewport coordinates. */
function visibleBand(scroller: HTMLElement | null): { top: number; bottom: number } {
  let top = 0;
  let bottom = window.innerHeight;
  if (scroller) {
    const rect = scroller.getBoundingClientRect();
    top = Math.max(top, rect.top);
    bottom = Math.min(bottom, rect.bottom);
  }
  return { top, bottom };
}

export interface VirtualRows {
  start: number;
  end: number;
  /** Blank space above and below the mounted rows, in pixels. */
  before: number;
  after: number;
  /** The element the rows start at the top of (a tbody or a list). */
  rowsRef: (element: HTMLElement | null) => void;
  /** Scrolls row `index` into view and mounts it at once. */
  reveal: (index: number) => void;
}

/** `selectedId` and `selectedIndex` name the selected row; a newly selected row is scrolled into view. */
export function useVirtualRows(count: number, selectedId: string | null, selectedIndex: number): VirtualRows {
  const [height, setHeight] = useState(estimatedHeight);
  const [range, setRange] = useState<RowWindow>({ start: 0, end: Math.min(count, firstRows) });
  const rows = useRef<HTMLElement | null>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const latest = useRef({ count, height, range });
  latest.current = { count, height, range };
  // A reveal made before the blank space has the measured height waits for it.
  const pending = useRef<number | null>(null);
  const corrections = useRef(0);
  const drawnHeight = useRef(height);
  drawnHeight.current = height;

  const update = useCallback(() => {
    const element = rows.current;
    if (!element) return;
    const { count, height, range } = latest.current;
    const band = visibleBand(scroller.current);
    const next = rowWindow(count, height, element.getBoundingClientRect().top, band.top, band.bottom);
    if (next.start === range.start && next.end === range.end) return;
    // A focused row about to be unmounted hands the focus to its list, so the
    // arrow keys go on from the selected skill.
    const focused = document.activeElement?.closest<HTMLElement>("[data-row-index]");
    if (focused && element.contains(focused)) {
      const index = Number(focused.dataset.rowIndex);
      if (index < next.start || index >= next.end) element.closest<HTMLElement>("[tabindex]")?.focus({ preventScroll: true });
    }
    latest.current.range = next;
    setRange(next);
  }, []);

  const rowsRef = useCallback((element: HTMLElement | null) => {
    rows.current = element;
    scroller.current = element ? scrollParentOf(element) : null;
  }, []);

  // Measure the shared height from the mounted rows, then fit the window.
  useLayoutEffect(() => {
    const element = rows.current;
    if (!element) return;
    const mounted = element.querySelectorAll<HTMLElement>(":scope > [data-row-index]");
    if (mounted.length > 0) {
      const top = mounted[0]!.getBoundingClientRect().top;
      const bottom = mounted[mounted.length - 1]!.getBoundingClientRect().bottom;
      const measured = (bottom - top) / mounted.length;
      // Rows of unequal height could make the window and the measure chase each
      // other; a few corrections per frame are enough for real layout changes.
      if (measured > 0 && Math.abs(measured - latest.current.height) > 0.5 && corrections.current < 4) {
        if (corrections.current++ === 0) requestAnimationFrame(() => (corrections.current = 0));
        latest.current.height = measured;
        setHeight(measured);
      }
    }
    update();
    if (pending.current !== null && latest.current.height === height) {
      const index = pending.current;
      pending.current = null;
      reveal(index);
    }
  });

  useLayoutEffect(() => {
    const onChange = () => update();
    window.addEventListener("scroll", onChange, { capture: true, passive: true });
    window.addEventListener("resize", onChange);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(onChange);
    if (scroller.current) observer?.observe(scroller.current);
    return () => {
      window.removeEventListener("scroll", onChange, { capture: true });
      window.removeEventListener("resize", onChange);
      observer?.disconnect();
    };
  }, [update]);

  const reveal = useCallback(
    (index: number) => {
      const element = rows.current;
      if (!element || index < 0) return;
      const { height: measured } = latest.current;
      pending.current = measured === drawnHeight.current ? null : index;
      const band = visibleBand(scroller.current);
      const rowTop = element.getBoundingClientRect().top + index * measured;
      const shift =
        rowTop < band.top ? rowTop - band.top : rowTop + measured > band.bottom ? rowTop + measured - band.bottom : 0;
      if (shift !== 0) {
        if (scroller.current) scroller.current.scrollTop += shift;
        else window.scrollBy(0, shift);
      }
      update();
    },
    [update],
  );

  const selectedAt = useRef(selectedIndex);
  selectedAt.current = selectedIndex;
  useLayoutEffect(() => {
    if (selectedId !== null) reveal(selectedAt.current);
  }, [selectedId, reveal]);

  const start = Math.min(range.start, count);
  const end = Math.min(range.end, count);
  return { start, end, before: start * height, after: (count - end) * height, rowsRef, reveal };
}
