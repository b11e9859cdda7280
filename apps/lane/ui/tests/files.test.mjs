// The shared screen files as the lane serves them: the typefaces are the npm packages' files byte
// for byte under their served names, fonts.css names all twelve with their subsets' ranges, and
// the fonts are cached for good while the page files are not.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { startLane } from "./harness.mjs";

const require = createRequire(import.meta.url);
const shared = process.env.LANE_UI_SHARED || fileURLToPath(new URL("../../../../core/ui/files", import.meta.url));
const pages = process.env.LANE_UI_PAGES;

const RANGES = {
  "cyrillic-ext": "U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F",
  cyrillic: "U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116",
  latin:
    "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD",
};

function fontFiles() {
  const golos = dirname(require.resolve("@fontsource-variable/golos-text/package.json"));
  const unbounded = dirname(require.resolve("@fontsource/unbounded/package.json"));
  const out = [];
  for (const subset of Object.keys(RANGES)) {
    for (const weight of [400, 500, 700]) {
      out.push({ family: "Golos Text", weight, subset, name: `golos-${weight}-${subset}.woff2`, from: join(golos, "files", `golos-text-${subset}-wght-normal.woff2`) });
    }
    out.push({ family: "Unbounded", weight: 700, subset, name: `unbounded-700-${subset}.woff2`, from: join(unbounded, "files", `unbounded-${subset}-700-normal.woff2`) });
  }
  return out;
}

test("the typefaces are the packages' files and fonts.css names each with its range", async () => {
  const css = await readFile(join(shared, "fonts.css"), "utf8");
  const faces = css.split("@font-face").slice(1);
  const files = fontFiles();
  assert.equal(faces.length, 12);
  for (const f of files) {
    const ours = await readFile(join(shared, "fonts", f.name));
    assert.ok(ours.equals(await readFile(f.from)), `${f.name} is a byte copy`);
    const face = faces.find((x) => x.includes(`/fonts/${f.name}"`));
    assert.ok(face, `fonts.css names ${f.name}`);
    assert.match(face, new RegExp(`font-family: "${f.family}";`));
    assert.match(face, new RegExp(`font-weight: ${f.weight};`));
    assert.match(face, /font-display: block;/);
    assert.ok(face.includes(`unicode-range: ${RANGES[f.subset]};`), `${f.name} range`);
  }
});

test("the lane serves the fonts immutable and the pages without caching; the built page evaluates no text", async (t) => {
  const lane = await startLane(t);
  for (const f of fontFiles()) {
    const reply = await fetch(`${lane.url}/fonts/${f.name}`);
    assert.equal(reply.status, 200, f.name);
    assert.equal(reply.headers.get("cache-control"), "public, max-age=31536000, immutable");
    assert.ok(Buffer.from(await reply.arrayBuffer()).equals(await readFile(join(shared, "fonts", f.name))));
  }
  const names = ["/", "/ui.js", "/app.css", "/fonts.css", "/vue-assets/customer.js", "/vue-assets/customer.css", "/vue-assets/runtime-dom.esm-bundler-B7JLpAQ3.js"];
  for (const name of names) {
    const reply = await fetch(lane.url + name);
    assert.equal(reply.status, 200, name);
    assert.equal(reply.headers.get("cache-control"), "no-store", name);
    const body = await reply.text();
    if (name.endsWith(".js")) assert.doesNotMatch(body, /\bnew Function\b|\beval\(/, name);
    if (name === "/") {
      assert.match(body, /<html lang="ru">/);
      assert.match(body, /<title>Касса самообслуживания<\/title>/);
      assert.match(body, /user-scalable=no/);
      assert.match(body, /<body data-surface="kiosk">/);
      const order = ["/fonts.css", "/app.css", "/ui.js", "/vue-assets/customer.js"].map((x) => body.indexOf(`"${x}"`));
      assert.ok(order.every((x, i) => x > 0 && (i === 0 || x > order[i - 1])), "the shared files load before the page's own script");
      assert.match(body, /rel="modulepreload"[^>]*runtime-dom\.esm-bundler-B7JLpAQ3\.js/);
    }
  }
  if (pages) {
    const built = await readFile(join(pages, "vue-assets", "index.html"), "utf8");
    assert.equal(built, await (await fetch(lane.url + "/")).text(), "the lane serves the page the build made");
  }
});
