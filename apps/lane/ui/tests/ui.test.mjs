// The shared screen script, ui.js, in headless Chromium: money, tiles, repainting, the theme,
// the on-screen keyboard and the QR encoder (checked against npm qrcode's matrices).
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import QRCode from "qrcode";
import { noConsoleErrors, openBrowser } from "./harness.mjs";

const shared = process.env.LANE_UI_SHARED || fileURLToPath(new URL("../../../../core/ui/files", import.meta.url));

// A page of its own origin (so that it has storage) holding a few fields and ui.js.
const PAGE = '<!doctype html><html><head></head><body><div id="host"></div><input id="f" type="text"><input id="n" type="number"><input id="ro" type="text" readonly><input id="c" type="checkbox"></body></html>';

async function uiPage(t, options = {}, before = null) {
  const b = await openBrowser(t, options);
  const script = await readFile(join(shared, "ui.js"), "utf8");
  await b.page.route("http://ui.test/**", (route) => {
    const js = route.request().url().endsWith("/ui.js");
    route.fulfill({ status: 200, contentType: js ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8", body: js ? script : PAGE });
  });
  await b.page.goto("http://ui.test/");
  if (before) await b.page.evaluate(before);
  await b.page.addScriptTag({ url: "http://ui.test/ui.js" });
  return b;
}

test("tenge groups the whole part with narrow spaces, keeps a fraction and ends in the tenge sign", async (t) => {
  const { page, errors } = await uiPage(t);
  const cases = [
    ["60000.00", "60\u202f000\u00a0₸"],
    ["6000.00", "6\u202f000\u00a0₸"],
    ["0.50", "0,50\u00a0₸"],
    ["-2500.50", "\u22122\u202f500,50\u00a0₸"],
    ["-80.00", "\u221280\u00a0₸"],
    [" 1234567.10 ", "1\u202f234\u202f567,10\u00a0₸"],
    ["100", "100\u00a0₸"],
    ["", ""],
    ["   ", ""],
    ["<1>", "&lt;1&gt;\u00a0₸"],
  ];
  for (const [input, want] of cases) assert.equal(await page.evaluate((a) => tenge(a), input), want, input);
  assert.equal(await page.evaluate(() => tenge(null)), "");
  noConsoleErrors(assert, errors);
});

test("monogram, toneOf and shotFor", async (t) => {
  const { page, errors } = await uiPage(t);
  const names = [
    ["Хлеб пшеничный", "ХП"],
    ["хурма", "ХУ"],
    ["  молоко 2.5% 1 л ", "МЛ"],
    ["100 200", "?"],
    ["", "?"],
    ["7up", "?"],
  ];
  for (const [name, want] of names) assert.equal(await page.evaluate((n) => monogram(n), name), want, name);

  // FNV-1a 32 of known texts, folded and reduced as the tiles do.
  const fnv = [["", 0x811c9dc5], ["a", 0xe40c292c], ["foobar", 0xbf9cf968]];
  for (const [text, hash] of fnv) {
    const want = ((hash ^ (hash >>> 15)) >>> 0) % 6;
    assert.equal(await page.evaluate((s) => toneOf(s), text), want, JSON.stringify(text));
  }
  const tile = await page.evaluate(() => {
    const node = el(shotFor({ name: "Хлеб", group: "Выпечка", sku: "b1" }));
    return { cls: node.className, text: node.textContent, style: node.getAttribute("style"), tone: toneOf("Выпечка") };
  });
  const tones = ["#e9f1ec", "#eceef4", "#f5eee3", "#eaeff3", "#f2ecf0", "#eef2e9"];
  assert.equal(tile.cls, "mono");
  assert.equal(tile.text, "ХЛ");
  assert.ok(tile.style.includes(tones[tile.tone]), tile.style);
  const photo = await page.evaluate(() => el(shotFor({ name: "X", photo: "/photos/x.jpg?v=1" })).outerHTML);
  assert.match(photo, /<img class="shot" src="\/photos\/x.jpg\?v=1" alt="" loading="lazy" decoding="async">/);
  noConsoleErrors(assert, errors);
});

test("paint replaces only what changed, ignores the entrance class, builds a shell once and keys lists", async (t) => {
  const { page, errors } = await uiPage(t);
  const r = await page.evaluate(() => {
    const host = document.getElementById("host");
    let shellBuilds = 0;
    const draw = (title, rowClass, withExtra) =>
      paint(host, [
        region("title", () => el(`<h1>${esc(title)}</h1>`)),
        region("row", () => el(`<p class="${rowClass}">row</p>`)),
        shell("box", () => {
          shellBuilds++;
          return el('<div class="box"></div>');
        }),
        region("extra", () => (withExtra ? el("<em>extra</em>") : null)),
        region("text", () => "plain"),
      ]);
    draw("one", "a enter", true);
    const first = { title: host.querySelector("h1"), row: host.querySelector("p"), box: host.querySelector(".box") };
    first.box.textContent = "filled by another painter";
    draw("one", "a", false);
    const sameRow = host.querySelector("p") === first.row;
    const sameTitle = host.querySelector("h1") === first.title;
    const extraGone = host.querySelector("em") === null;
    draw("two", "a", false);
    const titleReplaced = host.querySelector("h1") !== first.title && host.querySelector("h1").textContent === "two";
    const boxKept = host.querySelector(".box") === first.box && first.box.textContent === "filled by another painter";
    const order = Array.from(host.childNodes).map((n) => n.nodeName).join(",");

    const list = document.createElement("ul");
    document.body.appendChild(list);
    const items = Array.from({ length: 9 }, (_, i) => ({ id: i, name: "n" + i }));
    keyed(list, items, (it) => it.id, (it) => el(`<li>${it.name}</li>`));
    const before = Array.from(list.children);
    items.push({ id: 9, name: "n9" });
    keyed(list, items, (it) => it.id, (it) => el(`<li>${it.name}</li>`));
    const after = Array.from(list.children);
    const nineKept = before.every((n, i) => after[i] === n) && after.length === 10;
    keyed(list, items.slice(1).reverse(), (it) => it.id, (it) => el(`<li>${it.name}</li>`));
    const reordered = Array.from(list.children).map((n) => n.textContent).join(",");
    const moved = Array.from(list.children).includes(before[1]);

    const nodes = stagger(Array.from({ length: 15 }, () => document.createElement("div")));
    const idx = nodes.map((n) => n.style.getPropertyValue("--i"));
    return { sameRow, sameTitle, extraGone, titleReplaced, boxKept, shellBuilds, order, nineKept, reordered, moved, idx, enter: nodes[0].className };
  });
  assert.equal(r.sameRow, true, "a row built with and then without the entrance class is not replaced");
  assert.equal(r.sameTitle, true);
  assert.equal(r.extraGone, true, "a builder that gives nothing removes its region");
  assert.equal(r.titleReplaced, true);
  assert.equal(r.boxKept, true, "a shell is never rebuilt");
  assert.equal(r.shellBuilds, 1);
  assert.equal(r.order, "H1,P,DIV,#text");
  assert.equal(r.nineKept, true, "adding the tenth row leaves the other nine alone");
  assert.equal(r.reordered, "n9,n8,n7,n6,n5,n4,n3,n2,n1");
  assert.equal(r.moved, true, "reordered rows are moved, not rebuilt");
  assert.equal(r.enter, "enter");
  assert.deepEqual(r.idx, ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "12", "12"]);
  noConsoleErrors(assert, errors);
});

test("applyTheme sets, removes dropped and empty properties, and does nothing for the same map", async (t) => {
  const { page, errors } = await uiPage(t);
  const r = await page.evaluate(() => {
    const root = document.documentElement;
    const get = (k) => root.style.getPropertyValue(k);
    applyTheme({ "--accent": "#ff0000", "--bg": "#ffffff" });
    const first = [get("--accent"), get("--bg")];
    root.style.setProperty("--bg", "#000000"); // a change the same map must not undo
    applyTheme({ "--accent": "#ff0000", "--bg": "#ffffff" });
    const same = get("--bg");
    applyTheme({ "--bg": "#eeeeee", "--ink": "" });
    const second = [get("--accent"), get("--bg"), get("--ink")];
    return { first, same, second };
  });
  assert.deepEqual(r.first, ["#ff0000", "#ffffff"]);
  assert.equal(r.same, "#000000");
  assert.deepEqual(r.second, ["", "#eeeeee", ""]);
  noConsoleErrors(assert, errors);
});

test("the keyboard stays off on a desktop page with a mouse unless asked for", async (t) => {
  const cases = [
    { name: "mouse, not asked", options: {}, before: null, on: false },
    { name: "always", options: { always: true }, before: null, on: true },
    { name: "opened from the lane", options: {}, before: () => sessionStorage.setItem("orvel.fromLane", "1"), on: true },
    { name: "touch screen", options: {}, before: null, on: true, touch: true },
  ];
  for (const c of cases) {
    const { page, errors, browser } = await uiPage(t, c.touch ? { hasTouch: true } : {}, c.before);
    const on = await page.evaluate((o) => useKeyboard(o), c.options);
    assert.equal(on, c.on, c.name);
    await page.focus("#f");
    assert.equal(await page.locator(".keyboard:not([hidden])").count(), c.on ? 1 : 0, c.name);
    noConsoleErrors(assert, errors);
    await browser.close();
  }
});

test("the keyboard types at the caret, shifts once, switches layouts and hides", async (t) => {
  const { page, errors } = await uiPage(t);
  await page.evaluate(() => {
    window.pageLanguage = "kk";
    useKeyboard({ always: true, language: () => window.pageLanguage });
  });
  const kb = page.getByRole("group", { name: "Экранная клавиатура" });
  const key = (label) => kb.getByRole("button", { name: label, exact: true });

  await page.focus("#f");
  await kb.waitFor();
  assert.equal(await key("ә").count(), 1, "the page's language picks the Kazakh layout");
  assert.equal(await key("ҚАЗ").count(), 0, "the current layout's label is not offered");
  await key("⇧").click();
  await key("Й").click();
  await key("ц").click();
  assert.equal(await page.inputValue("#f"), "Йц", "shift is one-shot");
  await key("⇧").click();
  await key("⇧").click();
  await key("у").click();
  assert.equal(await page.inputValue("#f"), "Йцу", "pressing shift again turns it off");
  await page.evaluate(() => document.getElementById("f").setSelectionRange(1, 1));
  await key("1").click();
  assert.equal(await page.inputValue("#f"), "Й1цу", "a key goes in at the caret");
  await key("⌫").click();
  await key("⌫").click();
  assert.equal(await page.inputValue("#f"), "цу");
  await key("⌫").click();
  assert.equal(await page.inputValue("#f"), "цу", "backspace at the start does nothing");

  await key("#+=").click();
  assert.equal(await key("₸").count(), 1);
  await key("₸").click();
  await key("ҚАЗ").click();
  assert.equal(await key("ә").count(), 1, "back to the letters");

  await key("ENG").click();
  assert.equal(await page.evaluate(() => localStorage.getItem("orvel.kbLayout")), "en");
  assert.equal(await key("q").count(), 1);
  await page.evaluate(() => {
    window.pageLanguage = "ru";
  });
  await key("Готово").click();
  assert.equal(await page.locator(".keyboard:not([hidden])").count(), 0, "Готово hides it");
  await page.focus("#f");
  assert.equal(await key("q").count(), 1, "a person's pick outranks the page's language");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".keyboard:not([hidden])").count(), 0, "Escape hides it");

  await page.focus("#n");
  await key("5").click();
  assert.equal(await page.inputValue("#n"), "5", "a number field without a caret is still typed into");
  await page.focus("#ro");
  await page.waitForFunction(() => document.querySelector(".keyboard").hidden);
  await page.focus("#f");
  await page.evaluate(() => document.getElementById("f").remove());
  await page.waitForFunction(() => document.querySelector(".keyboard").hidden);
  noConsoleErrors(assert, errors);
});

function qrcodeMatrix(text) {
  const q = QRCode.create([{ data: text, mode: "byte" }], { errorCorrectionLevel: "M" });
  const rows = [];
  for (let r = 0; r < q.modules.size; r++) {
    rows.push(Array.from(q.modules.data.slice(r * q.modules.size, (r + 1) * q.modules.size), (v) => v === 1));
  }
  return { version: q.version, rows };
}

test("qrEncode gives npm qrcode's symbols for versions 1 to 10 and nothing past 213 bytes", async (t) => {
  const { page, errors } = await uiPage(t);
  const capacity = [14, 26, 42, 62, 84, 106, 122, 152, 180, 213];
  const link = "https://ofd.example/check?i=1&s=2&f=";
  const texts = [];
  capacity.forEach((n, i) => {
    texts.push([(link + "x".repeat(n)).slice(0, n), i + 1]);
    texts.push([(link + "y".repeat(n)).slice(0, n - 1), i + 1]);
  });
  texts.push(["Чек № 7 — 1 760 ₸", 2]);
  for (const [text, version] of texts) {
    const mine = await page.evaluate((s) => {
      const q = qrEncode(s);
      return q && { version: q.version, rows: q.modules };
    }, text);
    const want = qrcodeMatrix(text);
    assert.equal(mine.version, version, `${text.length} bytes`);
    assert.equal(want.version, version);
    assert.deepEqual(mine.rows, want.rows, `the symbol of ${text.length} bytes`);
  }
  const sizes = await page.evaluate(() => [qrEncode("a".repeat(213)).size, qrEncode("a".repeat(214)), qrEncode("ә".repeat(107))]);
  assert.deepEqual(sizes, [57, null, null]);
  const svg = await page.evaluate(() => qrSVG("hello", 4));
  assert.match(svg, /^<svg[^>]*viewBox="0 0 29 29"[^>]*shape-rendering="crispEdges"[^>]*aria-label="QR"/);
  assert.equal((svg.match(/<path /g) || []).length, 1);
  noConsoleErrors(assert, errors);
});
