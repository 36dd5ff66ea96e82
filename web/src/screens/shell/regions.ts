// F6 and Shift+F6 move the focus between the shell's regions in a fixed
// cycle: sidebar, list (the main column), the right-hand panel when one is
// open. Each region takes the focus where a user would go on: the current
// sidebar entry, the list's one Tab stop, the panel's first control.
const regionSelectors = ["nav.qm-sidebar", "main.qm-main", ".qm-right-panel"] as const;

const focusable =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The first element of `root` matching `selector` that is drawn (a hidden control cannot take the focus). */
function firstShown(root: HTMLElement, selector: string): HTMLElement | null {
  for (const element of root.querySelectorAll<HTMLElement>(selector)) if (element.getClientRects().length > 0) return element;
  return null;
}

function targetIn(region: HTMLElement): HTMLElement | null {
  if (region.matches("nav.qm-sidebar")) {
    return firstShown(region, '[aria-current="page"]') ?? firstShown(region, focusable);
  }
  if (region.matches("main.qm-main")) {
    // The list's Tab stop: its active row or, when that row is not mounted, the list itself.
    const list = region.querySelector<HTMLElement>(".qm-skill-table, .qm-skill-list, .qm-review-list, .qm-tile-grid, .qm-pack-table");
    // Rows out of the Tab order are buttons too: the stop is the one with tabindex 0.
    const stop = list && (list.tabIndex === 0 ? list : firstShown(list, '[tabindex="0"]'));
    return stop ?? region;
  }
  return firstShown(region, focusable) ?? region;
}

export function cycleRegion(step: 1 | -1): void {
  const regions = regionSelectors
    .map((selector) => document.querySelector<HTMLElement>(selector))
    .filter((region): region is HTMLElement => region !== null);
  if (regions.length === 0) return;
  const active = document.activeElement;
  const at = regions.findIndex((region) => active instanceof Node && region.contains(active));
  const next = regions[(at === -1 ? (step === 1 ? 0 : regions.length - 1) : at + step + regions.length) % regions.length]!;
  const target = targetIn(next);
  if (target === next && next.tabIndex < 0 && !next.hasAttribute("tabindex")) next.tabIndex = -1;
  target?.focus();
}
