// Cover art: the hash and generator against known values, brand-mark lookup
// order, initials, the markup goldens and the collection cover's three forms.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import {
  CollectionCover,
  PublisherArt,
  SkillCover,
  brandMarkOf,
  coverFacets,
  fnv1a,
  generator,
  initials,
  near,
  skillCoverKey,
} from "../../src/screens/art";

describe("hash and generator", () => {
  it.each([
    ["", 2166136261],
    ["a", 3826002220],
    ["😀", 3409036472],
    ["writer|Acme", 3899327284],
  ])("FNV-1a(%j)", (text, expected) => expect(fnv1a(text)).toBe(expected));

  it("seeds 1 for a hash of 0", () => {
    expect(generator(0)()).toBe(270369 / 4294967295);
    expect(generator(1)()).toBe(270369 / 4294967295);
  });

  it("rounds halves up", () => {
    expect([near(0.5), near(-0.5), near(1.49), near(-1.5)]).toEqual([1, 0, 1, -1]);
  });

  it("draws Writer by Acme with palette 4 and 4 facets", () => {
    const hash = fnv1a(skillCoverKey("  Writer ", "Acme"));
    expect(hash).toBe(3899327284);
    expect(hash % 8).toBe(4);
    expect(coverFacets(hash)).toHaveLength(4);
    const markup = renderToStaticMarkup(<SkillCover title="  Writer " publisher="Acme" />);
    expect(markup).toContain('fill="#1F4E5A"');
    expect(markup.match(/<polygon/g)).toHaveLength(4);
  });
});

describe("brand marks", () => {
  it.each([
    ["Exposure Labs", "expo"],
    ["Apple App Store", "apple"],
    ["OpenAI on GitHub", "openai"],
    ["Stripe and Google", "stripe"],
    ["  VERCEL ", "vercel"],
    ["Acme", null],
  ])("%s", (name, mark) => expect(brandMarkOf(name)?.mark ?? null).toBe(mark));

  it("draws a light square for black marks and the mark colour otherwise", () => {
    expect(renderToStaticMarkup(<PublisherArt name="Vercel" />)).toContain('fill="#f4f4f5"');
    expect(renderToStaticMarkup(<PublisherArt name="Stripe" />)).toContain('fill="#635BFF"');
  });
});

describe("initials", () => {
  it.each([
    ["---", "•"],
    ["data-tools", "DT"],
    ["x", "X"],
    ["Ada Lovelace", "AL"],
    ["writer", "WR"],
    ["C++ tools & more", "CT"],
  ])("%j → %j", (text, expected) => expect(initials(text)).toBe(expected));

  it("uses size 54 for one letter and 42 for two", () => {
    expect(renderToStaticMarkup(<PublisherArt name="x" />)).toContain('font-size="54"');
    expect(renderToStaticMarkup(<PublisherArt name="Ada Lovelace" />)).toContain('font-size="42"');
  });
});

const pairs: [string, string | null][] = [
  ["Writer", "Acme"],
  ["Code Review", "Anthropic"],
  ["data-tools", null],
  ["x", "Exposure Labs"],
  ["Deploy helper", "Vercel"],
  ["Payments", "Stripe and Google"],
  ["😀 emoji", "Fun Co"],
  ["---", "---"],
  ["Release notes", "GitHub"],
  ["A very long skill title that goes on", "Ada Lovelace"],
];

describe("goldens", () => {
  const render = () =>
    pairs
      .map(([title, publisher]) => renderToStaticMarkup(<SkillCover title={title} publisher={publisher} />))
      .join("\n");

  it("keeps the markup of ten covers", async () => {
    const markup = render();
    expect(render()).toBe(markup);
    await expect(markup + "\n").toMatchFileSnapshot("./golden/covers.svg.txt");
  });

  it("ignores title case and spaces but not publisher case", () => {
    const cover = (title: string, publisher: string) =>
      renderToStaticMarkup(<SkillCover title={title} publisher={publisher} />).replace(/id="[^"]*"|url\(#[^)]*\)|aria-label="[^"]*"/g, "");
    expect(cover("writer", "Acme")).toBe(cover(" Writer ", "Acme"));
    expect(cover("writer", "acme")).not.toBe(cover("writer", "Acme"));
  });
});

describe("collection cover", () => {
  const skills = (n: number) => Array.from({ length: n }, (_, i) => ({ title: `Skill ${i}`, publisher: "Acme" }));
  const covers = (n: number) =>
    renderToStaticMarkup(<CollectionCover name="Favourites" skills={skills(n)} />).match(/data-slot="skill-cover"/g)
      ?.length ?? 0;

  it.each([
    [5, 4],
    [4, 4],
    [3, 1],
    [1, 1],
    [0, 1],
  ])("%i skills draw %i covers", (n, expected) => expect(covers(n)).toBe(expected));

  it("draws the first skill with 1 to 3 skills and the name with none", () => {
    const one = renderToStaticMarkup(<CollectionCover name="Favourites" skills={skills(2)} />);
    expect(one).toContain('aria-label="Skill 0"');
    const none = renderToStaticMarkup(<CollectionCover name="Favourites" skills={[]} />);
    expect(none).toContain('aria-label="Favourites"');
    expect(none).toContain(">FA<");
  });
});
