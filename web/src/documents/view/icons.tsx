// Inline icons for the document view. Drawn in place, so showing them never
// requests anything; each is one path, as a long document shows many of them.

// Written as the attribute texts they become, which spares converting them for
// every icon of a long document.
const common = {
  width: "14",
  height: "14",
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: "2",
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": "true" as const,
  focusable: "false" as const,
};

// Elements, not components: one description is shared by every place that shows it.
export const imageIcon = (
    <svg {...common} className="skill-markdown-icon">
      <path d="M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zM7 9a2 2 0 1 0 4 0a2 2 0 1 0-4 0M21 15l-3.1-3.1a2 2 0 0 0-2.8 0L6 21" />
    </svg>
);

export const externalLinkIcon = (
    <svg {...common} className="skill-markdown-icon">
      <path d="M15 3h6v6M10 14 21 3M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6" />
    </svg>
);
