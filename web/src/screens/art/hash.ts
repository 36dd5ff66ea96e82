// The numbers behind the cover art: FNV-1a over UTF-16 code units, a rounding
// rule, the xorshift32 generator, initials and the eight palettes. Everything
// is a pure function of text, so the same names always draw the same art.

export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/** The nearest integer, halves going up. */
export function near(value: number): number {
  return Math.floor(value + 0.5);
}

/** xorshift32 (13, 17, 5); a start value of 0 becomes 1. Each draw is in [0, 1]. */
export function generator(start: number): () => number {
  let state = start >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state / 4294967295;
  };
}

export function initials(text: string): string {
  const cleaned = text.replace(/[^\p{L}\p{N}\s-]/gu, " ");
  const words = cleaned.split(/[\s-]+/).filter((word) => word !== "");
  let result: string;
  if (words.length >= 2) result = [...words[0]!][0]! + [...words[1]!][0]!;
  else if (words.length === 1) result = [...words[0]!].slice(0, 2).join("");
  else result = "";
  return result === "" ? "•" : result.toUpperCase();
}

export interface Palette {
  ground: string;
  facet: string;
  light: string;
  ink: string;
}

export const palettes: readonly Palette[] = [
  { ground: "#1E2B47", facet: "#26365A", light: "#3A5285", ink: "#E3E9F3" },
  { ground: "#0E1524", facet: "#172238", light: "#26365A", ink: "#C6D2E6" },
  { ground: "#E3E9F3", facet: "#C6D2E6", light: "#F2F5FA", ink: "#1E2B47" },
  { ground: "#334155", facet: "#475569", light: "#64748B", ink: "#F1F5F9" },
  { ground: "#1F4E5A", facet: "#2A6472", light: "#3D7E8C", ink: "#E2F0F2" },
  { ground: "#3F2E4F", facet: "#53406A", light: "#6C5887", ink: "#EEE8F5" },
  { ground: "#EDE6DA", facet: "#DDD2C0", light: "#F6F2EB", ink: "#3B3328" },
  { ground: "#2F4A6E", facet: "#3D5D87", light: "#5476A3", ink: "#EAF0F8" },
];

export const paletteOf = (hash: number): Palette => palettes[hash % 8]!;

export interface Facet {
  points: [number, number][];
  opacity: number;
  fill: "facet" | "light";
}

/** The palette index and facets of a skill cover, from its hash. */
export function coverFacets(hash: number): Facet[] {
  const draw = generator(hash);
  const count = 3 + Math.floor(draw() * 3);
  const facets: Facet[] = [];
  for (let i = 0; i < count; i++) {
    const x = near(draw() * 100);
    const y = near(draw() * 100);
    const radius = 45 + near(draw() * 55);
    const angle = draw() * 2 * Math.PI;
    const spread = 0.5 + draw() * 0.9;
    const opacity = near((0.45 + draw() * 0.5) * 100) / 100;
    facets.push({
      points: [
        [x, y],
        [near(x + Math.cos(angle) * radius), near(y + Math.sin(angle) * radius)],
        [near(x + Math.cos(angle + spread) * radius), near(y + Math.sin(angle + spread) * radius)],
      ],
      opacity,
      fill: i % 2 === 0 ? "facet" : "light",
    });
  }
  return facets;
}

export const skillCoverKey = (title: string, publisher: string | null | undefined) =>
  `${title.trim().toLocaleLowerCase()}|${publisher ?? ""}`;

export const publisherArtKey = (name: string) => `publisher|${name.trim().toLocaleLowerCase()}`;
