// The shared palette editor of ui.js (themeField) over the real lane's settings document: a page
// of the lane's own origin loading the lane's app.css and ui.js, a manager signed in, the
// document fetched as the settings screens fetch it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { noConsoleErrors, openBrowser, startLane } from "./harness.mjs";

const MANAGER = { pin: process.env.LANE_MANAGER_PIN, badge: process.env.LANE_MANAGER_BADGE };
if (!MANAGER.pin || !MANAGER.badge) throw new Error("LANE_MANAGER_PIN and LANE_MANAGER_BADGE name the built-in manager");

const PAGE = '<!doctype html><html lang="ru"><head><link rel="stylesheet" href="/app.css"><script src="/ui.js"></script></head><body data-surface="admin"><div id="host"></div></body></html>';

// The lane, and a page at /palette-test (answered by the test, on the lane's origin) with the
// settings document in window.doc and the palette editor drawn from it into #host.
async function palettePage(t) {
  const lane = await startLane(t);
  const b = await openBrowser(t);
  const login = await b.context.request.post(lane.url + "/api/login", { data: { badge: MANAGER.badge, pin: MANAGER.pin } });
  assert.equal(login.status(), 200);
  await b.page.route(lane.url + "/palette-test", (route) => route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: PAGE }));
  await b.page.goto(lane.url + "/palette-test");
  await b.page.evaluate(async () => {
    window.doc = await (await fetch("/api/manager/settings")).json();
    window.redraws = 0;
    window.draw = () => {
      const host = document.getElementById("host");
      host.replaceChildren(themeField(window.doc, () => window.redraws++));
    };
    window.draw();
  });
  return { lane, ...b };
}

const swatch = (page, label) => page.locator(".swatch").filter({ has: page.locator("span", { hasText: new RegExp("^" + label + "$") }) });
const rootVar = (page, name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);

test("themeField draws the lane's colours by group, each painted colour read back as #rrggbb", async (t) => {
  const { page, errors } = await palettePage(t);
  const doc = await page.evaluate(() => window.doc);
  const groups = [];
  for (const tk of doc.themeTokens) if (!groups.includes(tk.Group)) groups.push(tk.Group);
  assert.deepEqual(await page.locator(".palette > h3").allTextContents(), groups);
  assert.deepEqual(await page.locator(".swatch > span:nth-of-type(1)").allTextContents(), groups.flatMap((g) => doc.themeTokens.filter((x) => x.Group === g).map((x) => x.Label)));
  // Nothing chosen: what the style sheet paints, the shop's five colours and a mixed one.
  const values = await page.locator(".swatch input").evaluateAll((inputs) => inputs.map((i) => i.value));
  for (const v of values) assert.match(v, /^#[0-9a-f]{6}$/);
  for (const [label, want] of [["Фон", "#f5f7f4"], ["Основной текст", "#121915"], ["Акцент", "#25783f"]]) {
    assert.equal(await swatch(page, label).locator("input").inputValue(), want, label);
  }
  // Without a pair and nothing chosen: "как в программе"; with a pair, the ratio.
  assert.equal(await swatch(page, "Фон").locator(".note").textContent(), "как в программе");
  assert.match(await swatch(page, "Основной текст").locator(".note").textContent(), /^\d+\.\d : 1$/);
  noConsoleErrors(assert, errors);
});

test("themeField: a colour chosen is stored, applied on its property and marked against its pair; only the notes change", async (t) => {
  const { page, errors } = await palettePage(t);
  const ink = swatch(page, "Основной текст");
  const marked = await ink.evaluate((n) => (n.dataset.mark = "same node"));
  // Against the paper (#f5f7f4): good from 4.5, warning from 3, bad below.
  const cases = [
    ["#121915", "good", "читается"],
    ["#808080", "warn", "мелкий текст будет тяжёлым"],
    ["#cccccc", "bad", "так читать нельзя"],
  ];
  for (const [colour, mark, title] of cases) {
    await ink.locator("input").fill(colour);
    const note = ink.locator(".note");
    assert.match(await note.getAttribute("class"), new RegExp("\\b" + mark + "\\b"), colour);
    assert.equal(await note.getAttribute("title"), title, colour);
    assert.equal(await page.evaluate(() => window.doc.theme.ink), colour);
    assert.equal(await rootVar(page, "--ink"), colour);
  }
  assert.equal(await swatch(page, "Основной текст").evaluate((n) => n.dataset.mark), marked, "the swatch was not drawn again");
  assert.equal(await page.evaluate(() => window.redraws), 0);

  // The paper itself chosen: its note empties, and the text's ratio follows it.
  const before = await ink.locator(".note").textContent();
  await swatch(page, "Фон").locator("input").fill("#000000");
  assert.equal(await swatch(page, "Фон").locator(".note").textContent(), "");
  assert.notEqual(await ink.locator(".note").textContent(), before);
  assert.equal(await rootVar(page, "--bg"), "#000000");
  noConsoleErrors(assert, errors);
});

test("themeField: Заполнить производные fills what is not chosen; Вернуть как было empties the choice and the page's colours", async (t) => {
  const { page, errors } = await palettePage(t);
  await swatch(page, "Акцент").locator("input").fill("#123456");
  await page.getByRole("button", { name: "Заполнить производные" }).click();
  assert.equal(await page.evaluate(() => window.redraws), 1);
  const theme = await page.evaluate(() => window.doc.theme);
  const keys = await page.evaluate(() => window.doc.themeTokens.map((x) => x.Key));
  assert.deepEqual(Object.keys(theme).sort(), [...keys].sort(), "every colour chosen");
  assert.equal(theme.accent, "#123456", "a chosen colour is kept");
  assert.equal(theme.bg, "#f5f7f4");
  for (const v of Object.values(theme)) assert.match(v, /^#[0-9a-f]{6}$/);
  assert.equal(await rootVar(page, "--accent"), "#123456");

  await page.getByRole("button", { name: "Вернуть как было" }).click();
  assert.equal(await page.evaluate(() => window.redraws), 2);
  assert.deepEqual(await page.evaluate(() => window.doc.theme), {});
  for (const name of ["--accent", "--bg", "--ink"]) assert.equal(await rootVar(page, name), "", name);
  await page.evaluate(() => window.draw());
  assert.equal(await swatch(page, "Акцент").locator("input").inputValue(), "#25783f");
  noConsoleErrors(assert, errors);
});

test("themeField without tokens says the lane named no colours", async (t) => {
  const { page, errors } = await palettePage(t);
  await page.evaluate(() => {
    window.doc = { theme: null, themeTokens: [] };
    window.draw();
  });
  assert.equal(await page.locator("#host .palette").textContent(), "эта касса не сообщила список цветов");
  assert.deepEqual(await page.evaluate(() => window.doc.theme), {});
  noConsoleErrors(assert, errors);
});
