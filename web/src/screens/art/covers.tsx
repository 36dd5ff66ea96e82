// The cover-art components: publisher (and pack) art, skill covers and
// collection covers. All are SVG elements React builds from numbers and text,
// so names never become markup.
import { useId, type ReactNode } from "react";
import { BrandGlyph, brandMarkOf } from "./marks";
import { coverFacets, fnv1a, initials, paletteOf, publisherArtKey, skillCoverKey } from "./hash";

const fontFamily = "Inter Variable, Inter, ui-sans-serif, system-ui, sans-serif";

export type ArtSize = "small" | "medium" | "large" | "full";
const sizes: Record<ArtSize, string> = { small: "1.5rem", medium: "2.5rem", large: "6rem", full: "100%" };

export function PublisherArt({ name, size = "small" }: { name: string; size?: ArtSize }): ReactNode {
  const width = sizes[size];
  const mark = brandMarkOf(name);
  if (mark) {
    const plain = mark.colour === "000000" || mark.colour === "FFFFFF";
    return (
      <svg data-slot="publisher-art" viewBox="0 0 32 32" width={width} role="img" aria-label={name}>
        <title>{name}</title>
        <rect width={32} height={32} rx={8} fill={plain ? "#f4f4f5" : `#${mark.colour}`} />
        <g transform="translate(6 6) scale(0.833)">
          <BrandGlyph mark={mark} fill={plain ? "#111111" : "#ffffff"} />
        </g>
      </svg>
    );
  }
  const palette = paletteOf(fnv1a(publisherArtKey(name)));
  const letters = initials(name);
  return (
    <svg data-slot="publisher-art" viewBox="0 0 100 100" width={width} role="img" aria-label={name}>
      <rect width={100} height={100} rx={22} fill={palette.ground} />
      <polygon points="0,100 100,30 100,100" fill={palette.facet} opacity={0.8} />
      <text
        x={50}
        y={52}
        textAnchor="middle"
        dominantBaseline="middle"
        fill={palette.ink}
        fontFamily={fontFamily}
        fontWeight={650}
        letterSpacing={-1.5}
        fontSize={[...letters].length >= 2 ? 42 : 54}
      >
        {letters}
      </text>
    </svg>
  );
}

export interface SkillCoverProps {
  title: string;
  publisher?: string | null;
  /** Square tiles have no rounded clip. */
  square?: boolean;
  marks?: boolean;
  width?: string;
}

export function SkillCover({ title, publisher, square = false, marks = true, width = "100%" }: SkillCoverProps): ReactNode {
  const clip = useId();
  const hash = fnv1a(skillCoverKey(title, publisher));
  const palette = paletteOf(hash);
  const mark = marks ? brandMarkOf(publisher) : null;
  return (
    <svg data-slot="skill-cover" viewBox="0 0 100 100" width={width} role="img" aria-label={title}>
      <defs>
        <clipPath id={clip}>
          <rect width={100} height={100} rx={square ? 0 : 6} />
        </clipPath>
      </defs>
      <g clipPath={`url(#${clip})`}>
        <rect width={100} height={100} fill={palette.ground} />
        {coverFacets(hash).map((facet, index) => (
          <polygon
            key={index}
            points={facet.points.map(([x, y]) => `${x},${y}`).join(" ")}
            fill={palette[facet.fill]}
            opacity={facet.opacity}
          />
        ))}
        <text
          x={10}
          y={88}
          fill={palette.ink}
          fontFamily={fontFamily}
          fontWeight={650}
          letterSpacing={-1.5}
          fontSize={30}
        >
          {initials(title)}
        </text>
        {mark && (
          <g transform="translate(76 8)">
            <rect width={16} height={16} rx={4} fill={palette.ink} opacity={0.92} />
            <g transform="translate(3 3) scale(0.4167)">
              <BrandGlyph mark={mark} fill={palette.ground} />
            </g>
          </g>
        )}
      </g>
    </svg>
  );
}

export interface CoverSkill {
  title: string;
  publisher?: string | null;
}

export function CollectionCover({ name, skills, width = "100%" }: { name: string; skills: readonly CoverSkill[]; width?: string }): ReactNode {
  let body: ReactNode;
  if (skills.length >= 4) {
    body = (
      <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr" }}>
        {skills.slice(0, 4).map((skill, index) => (
          <SkillCover key={index} title={skill.title} publisher={skill.publisher} square marks={false} />
        ))}
      </div>
    );
  } else if (skills.length > 0) {
    body = <SkillCover title={skills[0]!.title} publisher={skills[0]!.publisher} />;
  } else {
    body = <SkillCover title={name} publisher={null} marks={false} />;
  }
  return (
    <div data-slot="collection-cover" style={{ width }}>
      {body}
    </div>
  );
}
