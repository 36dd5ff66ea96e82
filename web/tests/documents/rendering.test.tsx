// What the views put on the page, as static markup: element choice, attributes,
// and that document text never becomes markup.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test } from "vitest";
import { DeclaredDetails, FormatCompatibility, MarkdownView, SkillMarkdown } from "../../src/documents";
import { parseMarkdown, type BlockNode, type InlineNode } from "../../src/documents/markdown";
import { iconsIn } from "../../src/documents/view/icons";
import { ready, skill } from "./fixtures";

const tree = (text: string) => parseMarkdown(text, { headingIds: true });
const markup = (text: string) => renderToStaticMarkup(<MarkdownView tree={tree(text)} />);
const skillMarkup = (markdown: string, currentPath = "SKILL.md") =>
  renderToStaticMarkup(
    <SkillMarkdown
      markdown={markdown}
      documents={["SKILL.md", "docs/guide.md"]}
      files={["SKILL.md", "docs/guide.md", "scripts/run.sh"]}
      currentPath={currentPath}
      onOpenDocument={() => {}}
    />,
  );

describe("MarkdownView", () => {
  test.each([
    [
      "code block with title",
      '```ts title="a.ts" framework=Vue {1,3-4}\nx < y\n```',
      '<figure class="tm-code-frame" data-lang="ts"><figcaption>a.ts</figcaption><pre class="tm-code" data-lang="ts" data-meta="title=&quot;a.ts&quot; framework=Vue {1,3-4}" data-code-title="a.ts" data-filename="a.ts" data-framework="vue" data-highlight-lines="1,3,4"><code class="language-ts">x &lt; y</code></pre></figure>',
    ],
    ["code block without info", "```\nplain\n```", '<pre class="tm-code" data-lang="plaintext"><code class="language-plaintext">plain</code></pre>'],
    ["tight task list", "- [x] a\n- b", '<ul><li><input type="checkbox" disabled="" readOnly="" checked=""/> a</li><li>b</li></ul>'],
    ["loose list", "- a\n\n- b", "<ul><li><p>a</p></li><li><p>b</p></li></ul>"],
    ["ordered from 3", "3. a", '<ol start="3"><li>a</li></ol>'],
    ["ordered from 1", "1. a", "<ol><li>a</li></ol>"],
    [
      "aligned table",
      "| a | b |\n|:-:|-|\n| 1 | 2 |",
      '<table><thead><tr><th style="text-align:center">a</th><th>b</th></tr></thead><tbody><tr><td style="text-align:center">1</td><td>2</td></tr></tbody></table>',
    ],
    ["table without rows", "| a |\n|-|", "<table><thead><tr><th>a</th></tr></thead></table>"],
    ["raw HTML is text", "<b>bold</b> <!-- c -->", "<p>&lt;b&gt;bold&lt;/b&gt; &lt;!-- c --&gt;</p>"],
    ["heading ids", "# Same\n# Same", '<h1 id="same">Same</h1><h1 id="same-2">Same</h1>'],
    ["inline forms", "**a** *b* ~c~ `d` a\\\nb", "<p><strong>a</strong> <em>b</em> <del>c</del> <code>d</code> a<br/>b</p>"],
  ])("%s", (_label, text, expected) => {
    expect(markup(text)).toBe(expected);
  });

  test("footnotes referenced twice get two back-links in their last paragraph", () => {
    const html = markup("a[^n] b[^n]\n\n[^n]: Note");
    expect(html).toContain(
      '<sup><a href="#user-content-fn-n" id="user-content-fnref-n" data-footnote-ref="true" aria-describedby="footnote-label">1</a></sup>',
    );
    expect(html).toContain('id="user-content-fnref-n-2"');
    expect(html).toContain(
      '<section class="footnotes" data-footnotes="true"><h2 class="sr-only" id="footnote-label"',
    );
    expect(html).toContain(
      '<li id="user-content-fn-n"><p>Note <a href="#user-content-fnref-n" class="data-footnote-backref" data-footnote-backref="true" aria-label="Back to reference 1">↩</a> <a href="#user-content-fnref-n-2" class="data-footnote-backref" data-footnote-backref="true" aria-label="Back to reference 1-2">↩</a></p></li>',
    );
  });
});

describe("SkillMarkdown", () => {
  test("images are placeholders with the source as tooltip; nothing is an img", () => {
    const html = skillMarkup("![A cat](http://127.0.0.1:9/cat.png) ![ ](x.png)");
    expect(html).not.toContain("<img");
    expect(html).toContain('<span class="skill-markdown-image" title="http://127.0.0.1:9/cat.png"><svg');
    expect(html).toMatch(/<\/svg> A cat<\/span>/);
    expect(html).toMatch(/<\/svg> Image<\/span>/);
  });

  test("icons point at one definition in the view, and only the icons shown are defined", () => {
    const ids = (html: string, pattern: RegExp) => [...html.matchAll(pattern)].map((m) => m[1]);
    const html = skillMarkup("![a](a.png) ![b](b.png) [out](https://example.com) [in](docs/guide.md)");
    const used = ids(html, /<use href="#([^"]+)"/g);
    const defined = ids(html, /<symbol id="([^"]+)"/g);
    expect(used).toHaveLength(3);
    expect(new Set(used)).toEqual(new Set(defined));
    expect(defined).toHaveLength(2);
    expect(html).toMatch(/<symbol [^>]*stroke="currentColor"[^>]*><path d="M5 3h14/);

    const imagesOnly = skillMarkup("text ![a](a.png) [in](docs/guide.md)");
    expect(ids(imagesOnly, /<symbol id="([^"]+)"/g)).toEqual([ids(imagesOnly, /<use href="#([^"]+)"/g)[0]]);
    expect(skillMarkup("[in](docs/guide.md) *plain*")).not.toContain("<svg");
  });

  test("the icons of a run of 500,000 inline pieces are found", () => {
    // More children than a call takes as spread arguments.
    const pieces: InlineNode[] = Array.from({ length: 500_000 }, () => ({ type: "text", value: "x" }));
    const image: InlineNode = { type: "image", src: "a.png", alt: "a" };
    const link: InlineNode = { type: "link", href: "https://example.com", children: pieces };
    const paragraph: BlockNode = { type: "paragraph", children: [...pieces, image, link] };
    expect(iconsIn({ type: "root", children: [paragraph] }, () => true)).toEqual(new Set(["image", "externalLink"]));
  });

  test.each([
    [
      "document link",
      "[up](../SKILL.md)",
      "docs/guide.md",
      '<a href="../SKILL.md">up</a>',
    ],
    [
      "bundled file",
      "[run](../scripts/run.sh)",
      "docs/guide.md",
      '<a title="scripts/run.sh is a bundled file in this skill" aria-disabled="true">run</a>',
    ],
    [
      "missing file",
      "[gone](gone.md)",
      "docs/guide.md",
      '<a title="docs/gone.md is not included in this skill" aria-disabled="true">gone</a><span class="skill-missing-reference"> (not included)</span>',
    ],
    ["fragment", '[top](#top "Go")', "SKILL.md", '<a href="#top" title="Go">top</a>'],
  ])("%s", (_label, text, current, expected) => {
    expect(skillMarkup(text, current)).toContain(expected);
  });

  test.each([
    ["web", "[w](https://x.y/a)", 'href="https://x.y/a" title="https://x.y/a — External links open outside Quenmarrow (not yet supported)" aria-disabled="true"'],
    ["mail", "[m](mailto:a@b.c)", 'href="mailto:a@b.c" title="mailto:a@b.c — External links open outside Quenmarrow (not yet supported)" aria-disabled="true"'],
    ["phone gets no href", "[t](tel:123)", '<a title="tel:123 — External links open outside Quenmarrow (not yet supported)" aria-disabled="true">'],
    ["protocol-relative gets no href", "[p](//host/x)", '<a title="//host/x — External links open outside Quenmarrow (not yet supported)" aria-disabled="true">'],
  ])("external %s link", (_label, text, expected) => {
    const html = skillMarkup(text);
    expect(html).toContain(expected);
    expect(html).toContain('aria-hidden="true"');
  });

  test("front matter only in a closed disclosure", () => {
    const html = skillMarkup("---\nname: a\n---\n# Body");
    expect(html).toBe(
      '<details class="skill-markdown-frontmatter"><summary>Frontmatter</summary><pre style="white-space:pre-wrap;overflow-wrap:anywhere">name: a</pre></details><div class="skill-markdown"><h3 id="body">Body</h3></div>',
    );
  });

  test("headings sit below the panel's own: two levels down, past six the level is stated", () => {
    const html = skillMarkup("# One\n## Two\n#### Four\n##### Five\n\na[^n]\n\n[^n]: Note");
    expect(html).toContain('<h3 id="one">One</h3><h4 id="two">Two</h4><h6 id="four">Four</h6>');
    expect(html).toContain('<h6 id="five" role="heading" aria-level="7">Five</h6>');
    expect(html).toMatch(/<h4 class="sr-only" id="footnote-label"/);
  });
});

describe("Declared details", () => {
  test("a readable inspection lists every field and metadata", () => {
    const html = renderToStaticMarkup(
      <DeclaredDetails entrypoint={skill("name: my-skill\ndescription: ' '\nlicense: [x]\nmetadata:\n  '': v\n  author: <b>me</b>")} />,
    );
    expect(html).toContain("<h3");
    expect(html).toContain("Declared details</h3>");
    expect(html).toContain("<dt>Declared name</dt><dd><span class=\"skill-declared-value\">my-skill</span></dd>");
    expect(html).toContain("<dt>Declared description</dt><dd>Invalid declaration: The declared text is empty.</dd>");
    expect(html).toContain("<dt>License</dt><dd>Invalid declaration: Expected text; the declared value was not converted.</dd>");
    expect(html).toContain("<dt>Compatibility</dt><dd>Not declared</dd>");
    expect(html).toContain("<dt>Empty metadata key</dt>");
    expect(html).toContain('<span class="skill-declared-value">&lt;b&gt;me&lt;/b&gt;</span>');
    expect(html).toContain("Declared in SKILL.md; publisher attribution is not verified by these values.");
  });

  test.each([
    ["unavailable shows only the message", ready("# none"), "This revision has no YAML declarations at the start of SKILL.md.", false],
    ["empty metadata", skill("name: a\nmetadata: {}"), "No metadata entries declared.", true],
  ])("%s", (_label, entrypoint, text, list) => {
    const html = renderToStaticMarkup(<DeclaredDetails entrypoint={entrypoint} />);
    expect(html).toContain(text);
    expect(html.includes("<dl>")).toBe(list);
  });
});

describe("Format and compatibility", () => {
  const render = (entrypoint: Parameters<typeof FormatCompatibility>[0]["entrypoint"], files: string[] | null, slug?: string) =>
    renderToStaticMarkup(<FormatCompatibility entrypoint={entrypoint} files={files} revisionLabel="0123456789ab (current)" librarySlug={slug} />);

  test.each([
    ["clean", skill("name: a\ndescription: d"), ["SKILL.md"], "Complete assessment. No format errors or warnings found."],
    ["partial, nothing wrong", skill("name: a\ndescription: d"), null, "Partial assessment: some checks could not run (listed under Not assessed), so this is not a complete result. No format errors were found in what was checked."],
    ["counts", skill("name: A--\ndescription: d", "[x](gone.md)"), ["SKILL.md"], "Complete assessment. 3 format errors, 1 warning."],
    ["unavailable", { status: "unreadable" as const, message: "m", reason: "other" as const }, ["SKILL.md"], "Assessment unavailable: this revision could not be analyzed. See below for what was not assessed."],
  ])("status line: %s", (_label, entrypoint, files, line) => {
    expect(render(entrypoint, files)).toContain(`<p role="status">${line}</p>`);
  });

  test("groups in order with counts, targets and the activation answer", () => {
    const html = render(skill("name: a\ndescription: d\ndisable-model-invocation: true\ncolour: x", "[x](gone.md)"), ["SKILL.md"], "other");
    const order = ["Warnings (1)", "Portability and client limitations (3)", "What this means", "Library context"].map((t) => html.indexOf(t));
    expect(order.every((index, n) => index > 0 && (n === 0 || index > order[n - 1]))).toBe(true);
    expect(html).toContain('<span class="skill-format-subject">Field disable-model-invocation</span><span class="skill-declared-details-caption"> · assessed for Claude Code</span>: Claude Code does not offer');
    expect(html).toContain("Eligible by format, with the findings above. A missing bundled file only fails when that file is read. In Claude Code, disable-model-invocation turns off automatic use; it can still be invoked by name.");
    expect(html).toContain("Assessed revision 0123456789ab (current) · rules agent-skills-format/1 (Agent Skills specification (https://agentskills.io/specification)).");
  });

  test("excluded activation", () => {
    expect(render(ready("# x"), ["SKILL.md"])).toContain("<dd>Excluded: SKILL.md has no YAML frontmatter.</dd>");
  });
});
