// The markdown parser: block and inline grammar, limits, heading ids, footnotes
// and link sanitising, as trees.
import { describe, expect, test } from "vitest";
import { parseMarkdown, sanitizeUrl, viewLinkTransform } from "../../src/documents/markdown";
import type { BlockNode, InlineNode } from "../../src/documents/markdown";

const view = (text: string) =>
  parseMarkdown(text, { frontmatter: true, headingIds: true, transformLink: viewLinkTransform });
const inline = (text: string): readonly InlineNode[] => {
  const first = view(text).children[0];
  if (first?.type !== "paragraph") throw new Error(`expected a paragraph, got ${first?.type}`);
  return first.children;
};
const t = (value: string) => ({ type: "text" as const, value });

describe("sanitizeUrl", () => {
  test.each([
    ["https://example.com/a b", "https://example.com/ab"],
    ["HTTP://x", "HTTP://x"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["tel:+1", "tel:+1"],
    ["javascript:alert(1)", ""],
    ["JaVaScRiPt:alert(1)", ""],
    ["java\tscript:alert(1)", ""],
    ["java\u0000script:alert(1)", ""],
    [" \u0001javascript:alert(1)", ""],
    ["data:text/html,<b>", ""],
    ["vbscript:msgbox", ""],
    ["file:///etc/passwd", ""],
    ["java script:alert(1)", ""],
    ["docs/guide.md", "docs/guide.md"],
    ["#top", "#top"],
  ])("%j → %j", (input, expected) => {
    expect(sanitizeUrl(input)).toBe(expected);
  });
});

describe("hostile links render their label as text", () => {
  test.each([
    ["script scheme", "[click](javascript:alert(1))"],
    ["data scheme", "[click](data:text/html;base64,PHNjcmlwdD4=)"],
    ["vbscript scheme", "[click](vbscript:msgbox(1))"],
    ["file scheme", "[click](file:///etc/passwd)"],
    ["control character inside the scheme", "[click](java\u0001script:alert(1))"],
    ["tab inside the scheme, between < and >", "[click](<java\tscript:alert(1)>)"],
    ["space inside the scheme, between < and >", "[click](<java script:alert(1)>)"],
    ["reference definition", "[click]\n\n[click]: javascript:alert(1)"],
  ])("%s", (_label, text) => {
    expect(inline(text)).toEqual([t("click")]);
  });

  test("a bare destination with white space is no destination", () => {
    expect(inline("[a](java script:x)")).toEqual([t("[a](java script:x)")]);
  });

  test("an image with a refused source is still an image, with an empty source", () => {
    expect(inline("![alt](javascript:x)")).toEqual([{ type: "image", src: "", alt: "alt" }]);
  });

  test("relative targets keep inner spaces; web and mail links keep their address", () => {
    expect(inline("[a](<my file.md>) [b](https://x.y/p \"T\") [c](mailto:a@b.c)")).toEqual([
      { type: "link", href: "my file.md", children: [t("a")] },
      t(" "),
      { type: "link", href: "https://x.y/p", title: "T", children: [t("b")] },
      t(" "),
      { type: "link", href: "mailto:a@b.c", children: [t("c")] },
    ]);
  });
});

describe("raw HTML stays text", () => {
  test.each([
    ["bold element", "<b>bold</b>", "<b>bold</b>"],
    ["comment line", "<!-- hidden -->", "<!-- hidden -->"],
    ["script element", "<script>alert(1)</script>", "<script>alert(1)</script>"],
    ["image element", '<img src="http://127.0.0.1:9/x.png">', '<img src="http://127.0.0.1:9/x.png">'],
  ])("%s", (_label, text, expected) => {
    expect(inline(text)).toEqual([t(expected)]);
  });
});

describe("blocks", () => {
  test.each<[string, string, readonly BlockNode[]]>([
    ["four-space indent is a paragraph", "    not code", [{ type: "paragraph", children: [t("not code")] }]],
    ["=== under a line is text", "Title\n===", [{ type: "paragraph", children: [t("Title\n===")] }]],
    ["thematic break", " * * *", [{ type: "thematicBreak" }]],
    ["heading closing run", "## Title ##", [{ type: "heading", depth: 2, id: "title", children: [t("Title")] }]],
    ["heading of only #", "# #", [{ type: "heading", depth: 1, id: "section", children: [] }]],
    ["#x is no heading", "#x", [{ type: "paragraph", children: [t("#x")] }]],
    [
      "fence with info",
      '```ts title="a.ts" {2,4-6}\nconst a = 1;\n```',
      [
        {
          type: "code",
          value: "const a = 1;",
          lang: "ts",
          meta: 'title="a.ts" {2,4-6}',
          title: "a.ts",
          file: "a.ts",
          highlightLines: [2, 4, 5, 6],
        },
      ],
    ],
    [
      "fence: framework and lines=, indentation removed",
      "  ~~~jsx framework=React lines=3-1,2\n    x\n  ~~~",
      [{ type: "code", value: "  x", lang: "jsx", meta: "framework=React lines=3-1,2", framework: "react", highlightLines: [2] }],
    ],
    ["unclosed fence runs to the end", "```\na\n\nb", [{ type: "code", value: "a\n\nb" }]],
    [
      "table with alignment, padding and escaped pipe",
      "| a | b | c |\n|:-|:-:|-:|\n| 1 \\| 2 |\n| x | y | z | w |",
      [
        {
          type: "table",
          align: ["left", "center", "right"],
          header: [
            { type: "tableCell", children: [t("a")] },
            { type: "tableCell", children: [t("b")] },
            { type: "tableCell", children: [t("c")] },
          ],
          rows: [
            [
              { type: "tableCell", children: [t("1 | 2")] },
              { type: "tableCell", children: [] },
              { type: "tableCell", children: [] },
            ],
            [
              { type: "tableCell", children: [t("x")] },
              { type: "tableCell", children: [t("y")] },
              { type: "tableCell", children: [t("z")] },
            ],
          ],
        },
      ],
    ],
    [
      "tight list with task items",
      "- [x] done\n- [ ] open\n- plain",
      [
        {
          type: "list",
          ordered: false,
          items: [
            { type: "listItem", checked: true, children: [{ type: "paragraph", children: [t("done")] }] },
            { type: "listItem", checked: false, children: [{ type: "paragraph", children: [t("open")] }] },
            { type: "listItem", children: [{ type: "paragraph", children: [t("plain")] }] },
          ],
        },
      ],
    ],
    [
      "loose ordered list starting at 3 with lazy continuation",
      "3. a\nlazy\n\n4. b",
      [
        {
          type: "list",
          ordered: true,
          start: 3,
          loose: true,
          items: [
            { type: "listItem", children: [{ type: "paragraph", children: [t("a\nlazy")] }] },
            { type: "listItem", children: [{ type: "paragraph", children: [t("b")] }] },
          ],
        },
      ],
    ],
    [
      "another marker ends the list",
      "- a\n+ b",
      [
        { type: "list", ordered: false, items: [{ type: "listItem", children: [{ type: "paragraph", children: [t("a")] }] }] },
        { type: "list", ordered: false, items: [{ type: "listItem", children: [{ type: "paragraph", children: [t("b")] }] }] },
      ],
    ],
    ["only item 1 interrupts a paragraph", "text\n2. two", [{ type: "paragraph", children: [t("text\n2. two")] }]],
    [
      "blockquote without lazy continuation",
      "> a\nb",
      [
        { type: "blockquote", children: [{ type: "paragraph", children: [t("a")] }] },
        { type: "paragraph", children: [t("b")] },
      ],
    ],
  ])("%s", (_label, text, expected) => {
    expect(view(text).children).toEqual(expected);
  });

  test("front matter goes to the disclosure only, never a heading or a break", () => {
    const tree = view("---\nname: a\n---\n# Body");
    expect(tree.frontmatter).toBe("name: a");
    expect(tree.children).toEqual([{ type: "heading", depth: 1, id: "body", children: [t("Body")] }]);
  });

  test("front matter is kept as text when splitting is off", () => {
    const tree = parseMarkdown("---\nname: a\n---\n");
    expect(tree.frontmatter).toBeUndefined();
    expect(tree.children[0]).toEqual({ type: "thematicBreak" });
  });

  test("fifty nested blockquotes stay nested; past 64 the rest is one paragraph", () => {
    const depthOf = (text: string) => {
      let nodes = view(text).children;
      let depth = 0;
      while (nodes[0]?.type === "blockquote") {
        nodes = nodes[0].children;
        depth++;
      }
      return { depth, rest: nodes[0] };
    };
    expect(depthOf(`${">".repeat(50)} deep`)).toEqual({ depth: 50, rest: { type: "paragraph", children: [t("deep")] } });
    expect(depthOf(`${">".repeat(70)} deep`)).toEqual({
      depth: 64,
      rest: { type: "paragraph", children: [t(">>>>>> deep")] },
    });
  });
});

describe("inline", () => {
  test.each<[string, string, readonly unknown[]]>([
    ["single asterisks close even between spaces", "*a * b", [{ type: "emphasis", children: [t("a ")] }, t(" b")]],
    ["underscores inside a word stay text", "snake_case_name", [t("snake_case_name")]],
    ["double underscores make strong", "__word__", [{ type: "strong", children: [t("word")] }]],
    ["triple asterisks: strong inside emphasis", "***x***", [{ type: "emphasis", children: [{ type: "strong", children: [t("x")] }] }]],
    ["strong skipped inside emphasis", "*a **b** c*", [{ type: "emphasis", children: [t("a "), { type: "strong", children: [t("b")] }, t(" c")] }]],
    ["strike with one and two tildes", "~a~ ~~b~~", [{ type: "strike", children: [t("a")] }, t(" "), { type: "strike", children: [t("b")] }]],
    ["three tildes are text", "x ~~~a~~~", [t("x ~~~a~~~")]],
    ["a tilde before a digit is text", "~5 and ~6", [t("~5 and ~6")]],
    ["unmatched delimiters are text", "*a _b", [t("*a _b")]],
    ["escaped delimiter", "\\*a*", [t("*a*")]],
    ["code span trims one space and joins lines", "`` a `b`\nc ``", [{ type: "inlineCode", value: "a `b` c" }]],
    ["unclosed code span", "``a`", [t("``a`")]],
    ["hard break", "a\\\nb", [t("a"), { type: "break" }, t("b")]],
    ["collapsed and full references", "[A][] [x][a]\n\n[a]: /doc.md 'T'", [
      { type: "link", href: "/doc.md", title: "T", children: [t("A")] },
      t(" "),
      { type: "link", href: "/doc.md", title: "T", children: [t("x")] },
    ]],
    ["nested brackets and parentheses", "[a [b] c](x(1).md)", [{ type: "link", href: "x(1).md", children: [t("a [b] c")] }]],
    ["a link inside a label keeps the outer bracket literal", "[a [b](c.md)](d.md)", [
      t("[a "),
      { type: "link", href: "c.md", children: [t("b")] },
      t("](d.md)"),
    ]],
    ["image alt is plain text", "![a *b* `c`](p.png \"t\")", [{ type: "image", src: "p.png", alt: "a b c", title: "t" }]],
    ["empty destination makes a link", "[a]()", [{ type: "link", href: "", children: [t("a")] }]],
  ])("%s", (_label, text, expected) => {
    expect(inline(text)).toEqual(expected);
  });
});

describe("heading ids and footnotes", () => {
  test("repeated headings get -2, skipping ids already taken", () => {
    const ids = view("# Intro\n# Intro-2\n# Intro\n# Café &amp; Ünïcode\n# ???").children.map(
      (b) => (b.type === "heading" ? b.id : null),
    );
    expect(ids).toEqual(["intro", "intro-2", "intro-3", "cafe-unicode", "section"]);
  });

  test("only referenced footnotes appear, numbered by first reference, with repeat indexes", () => {
    const tree = view("b[^B] a[^a] again[^B]\n\n[^a]: First\n[^B]: Second\n    continued\n[^unused]: Never");
    expect(tree.children[0]).toEqual({
      type: "paragraph",
      children: [
        t("b"),
        { type: "footnoteReference", id: "b", number: 1 },
        t(" a"),
        { type: "footnoteReference", id: "a", number: 2 },
        t(" again"),
        { type: "footnoteReference", id: "b", number: 1, referenceIndex: 2 },
      ],
    });
    expect(tree.children[1]).toEqual({
      type: "footnotes",
      items: [
        { id: "b", number: 1, referenceCount: 2, children: [{ type: "paragraph", children: [t("Second\ncontinued")] }] },
        { id: "a", number: 2, children: [{ type: "paragraph", children: [t("First")] }] },
      ],
    });
  });

  test("an undefined footnote reference is text", () => {
    expect(inline("x[^nope]")).toEqual([t("x[^nope]")]);
  });
});

describe("bounded work on adversarial input", () => {
  test.each([
    ["ten thousand [", "[".repeat(10_000)],
    ["fifty thousand * after a word", "a" + "*".repeat(50_000)],
    ["fifty thousand nested emphasis markers", "*_".repeat(25_000) + "x" + "_*".repeat(25_000)],
    ["unclosed links", "[a](".repeat(10_000)],
    ["backtick runs of growing length", Array.from({ length: 300 }, (_, i) => "`".repeat(i + 1)).join("a")],
  ])("%s finishes with one paragraph", (_label, text) => {
    expect(view(text).children.map((b) => b.type)).toEqual(["paragraph"]);
  });

  test("ten thousand [ render as the same text", () => {
    expect(inline("[".repeat(10_000))).toEqual([t("[".repeat(10_000))]);
  });
});
