// Publisher brand marks: a colour and a glyph on a 24-unit square, found by the
// first key (in table order) that the trimmed lower-case name contains. The
// glyphs are our own plain letter drawings.
import type { ReactNode } from "react";

export interface BrandMark {
  mark: string;
  /** Six hex digits, no "#". */
  colour: string;
}

const table: readonly [key: string, mark: BrandMark][] = [
  ["posthog", { mark: "posthog", colour: "000000" }],
  ["vercel", { mark: "vercel", colour: "000000" }],
  ["anthropic", { mark: "anthropic", colour: "191919" }],
  ["sentry", { mark: "sentry", colour: "362D59" }],
  ["render", { mark: "render", colour: "000000" }],
  ["clerk", { mark: "clerk", colour: "6C47FF" }],
  ["cloudflare", { mark: "cloudflare", colour: "F38020" }],
  ["notion", { mark: "notion", colour: "000000" }],
  ["expo", { mark: "expo", colour: "1C2024" }],
  ["resend", { mark: "resend", colour: "000000" }],
  ["openai", { mark: "openai", colour: "412991" }],
  ["stripe", { mark: "stripe", colour: "635BFF" }],
  ["google", { mark: "google", colour: "4285F4" }],
  ["app store", { mark: "apple", colour: "000000" }],
  ["apple", { mark: "apple", colour: "000000" }],
  ["datadog", { mark: "datadog", colour: "632CA6" }],
  ["supabase", { mark: "supabase", colour: "3FCF8E" }],
  ["railway", { mark: "railway", colour: "0B0D0E" }],
  ["linear", { mark: "linear", colour: "5E6AD2" }],
  ["redis", { mark: "redis", colour: "FF4438" }],
  ["tailwind", { mark: "tailwind", colour: "06B6D4" }],
  ["github", { mark: "github", colour: "181717" }],
  ["hono", { mark: "hono", colour: "E36002" }],
  ["shadcn", { mark: "shadcn", colour: "000000" }],
  ["react router", { mark: "react router", colour: "CA4245" }],
];

export function brandMarkOf(name: string | null | undefined): BrandMark | null {
  if (!name) return null;
  const key = name.trim().toLocaleLowerCase();
  return table.find(([match]) => key.includes(match))?.[1] ?? null;
}

/** The glyph: the mark's first letter in a ring, on the 24-unit square. */
export function BrandGlyph({ mark, fill }: { mark: BrandMark; fill: string }): ReactNode {
  return (
    <g data-mark={mark.mark}>
      <circle cx={12} cy={12} r={10} fill="none" stroke={fill} strokeWidth={2} />
      <text
        x={12}
        y={16.5}
        textAnchor="middle"
        fill={fill}
        fontSize={13}
        fontWeight={700}
        fontFamily="ui-sans-serif, system-ui, sans-serif"
      >
        {mark.mark[0]!.toUpperCase()}
      </text>
    </g>
  );
}
