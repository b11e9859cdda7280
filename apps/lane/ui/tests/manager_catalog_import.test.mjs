// The manager console's spreadsheet import and group mappings against the real lane program on
// its simulators, a manager signed in: a workbook made in the test previewed (nothing changes),
// applied and the list fetched again; the shared import report drawn from the same reports; a
// held group decided, which releases its articles.
import assert from "node:assert/strict";
import { test } from "node:test";
import { noConsoleErrors } from "./harness.mjs";
import { bodies, documentOf, ean13, openScreen, scanLine, shot, showTab, workbook } from "./manager_catalog_harness.mjs";

const JUICE = ean13("487000000101");
const KVASS = ean13("487000000102");
const MILK = "4600682000181";

// New juice in a group nobody has decided on, milk (by its SKU) at a new price, kvass without a group, a row
// whose barcode fails its check, an eleven-digit code padded into a GTIN, and a column the lane ignores.
const SHEET = [
  ["Артикул", "Штрихкод", "Наименование", "Цена, тг", "Группа", "Примечание"],
  ["", JUICE, "Сок яблочный 1 л", "820", "Соки", "новинка"],
  ["milk-1l", MILK, "Молоко 2.5% 1 л", "590", "", ""],
  ["", KVASS, "Квас 1 л", "450", "", ""],
  ["", "12345", "Плохой код", "10", "", ""],
  ["", "36000291452", "Жвачка", "150", "", ""],
];

test("import: a chosen workbook is previewed at once, applied on request, and the list fetched again", async (t) => {
  const { page, errors, lane, context, sent } = await openScreen(t, "Товары и цены");
  const before = await documentOf(context, lane, "/api/manager/products");
  const reports = [];
  page.on("response", async (r) => {
    if (new URL(r.url()).pathname === "/api/manager/import/sheet") reports.push(await r.json());
  });
  await page.getByRole("button", { name: "Загрузить Excel" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Загрузка из Excel" }).waitFor();
  await dialog.getByText("Выбрать файл .xlsx", { exact: true }).waitFor();
  await dialog.getByText("Файл не применяется без подтверждения", { exact: true }).waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Применить к каталогу" }).count(), 0, "nothing to apply before a preview");
  const bytes = workbook("Прайс", SHEET);
  await dialog.getByLabel("Файл .xlsx").setInputFiles({ name: "прайс.xlsx", mimeType: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", buffer: bytes });

  await dialog.getByText("Так будет после подтверждения", { exact: true }).waitFor();
  await dialog.getByText("прайс.xlsx", { exact: true }).waitFor();
  await dialog.getByText("Нажмите, чтобы выбрать другой", { exact: true }).waitFor();
  const facts = () => dialog.locator(".m-fact").evaluateAll((n) => n.map((f) => [f.querySelector("dt").textContent, f.querySelector("dd").textContent]));
  assert.deepEqual(await facts(), [["Лист", "Прайс"], ["Строк", "4"], ["Новых", "3"], ["Обновится", "1"]]);
  assert.equal((await dialog.locator(".m-sellable").textContent()).replace(/\s+/g, " ").trim(), "Продаваться будет 3 из 4 товаров · 1 останутся на проверке.");
  const section = (title) =>
    dialog.locator(".m-report-part", { has: page.getByRole("heading", { name: title }) }).evaluate((part) => [...part.children].slice(1).map((c) => c.innerText.trim()).join("\n"));
  assert.equal(await section("Нужно решить по группам"), "Соки");
  assert.match(await section("Отклонённые строки"), /^строка 5 · Плохой код — штрихкод «12345» не проходит проверку$/m);
  assert.match(await section("Исправленные значения"), /^строка 6 · 36000291452 → 00036000291452$/m);
  assert.equal(await section("Неиспользованные колонки"), "Примечание");
  assert.equal(await section("Категории из файла"), "Соки");
  assert.equal(await section("Фотографии"), "Связано 0 · загружено 0 · пропущено 0");
  await shot(page, "catalog-import-preview.png");
  assert.deepEqual(await documentOf(context, lane, "/api/manager/products"), before, "a preview changes nothing");

  await dialog.getByRole("button", { name: "Применить к каталогу" }).click();
  await dialog.getByText("Применено к каталогу", { exact: true }).waitFor();
  await dialog.getByText("Готово", { exact: true }).waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Применить к каталогу" }).count(), 0);
  await page.getByText("Прайс обновлён из Excel", { exact: true }).waitFor();
  await shot(page, "catalog-import-applied.png");
  await dialog.locator(".m-dialog-foot").getByRole("button", { name: "Закрыть", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  const after = await documentOf(context, lane, "/api/manager/products");
  assert.equal(after.products.length, before.products.length + 3);
  assert.equal(after.products.find((p) => p.sku === "milk-1l").price, "590");
  await page.getByPlaceholder("Название, артикул или штрихкод").fill(KVASS);
  await page.getByText("1 позиций", { exact: true }).waitFor();
  await page.locator(".m-products").getByText("Квас 1 л", { exact: true }).waitFor();
  assert.equal(Number((await scanLine(context, lane, KVASS)).unitPrice), 450);

  // What went: the same bytes, first as a preview, then to be applied; then the list again.
  const posts = sent.filter((s) => s.path.startsWith("/api/manager/import/sheet"));
  assert.deepEqual(posts.map((s) => [s.path, s.type]), [["/api/manager/import/sheet?dry=1", "application/octet-stream"], ["/api/manager/import/sheet", "application/octet-stream"]]);
  assert.equal(reports.length, 2);
  assert.deepEqual([reports[0].dry, reports[1].dry], [true, false]);

  // The shared import report draws the same two reports on a page of the shared files.
  const drawn = await drawReports(page, lane, reports);
  assert.equal(drawn[0].head, "Так будет: лист Прайс, заголовки в строке 1");
  assert.deepEqual(drawn[0].chips, ["будет новых 3", "обновится 1", "ждут решения 1", "строк с ошибкой 1"]);
  assert.deepEqual(drawn[1].chips, ["новых 3", "обновлено 1", "ждут решения 1", "строк с ошибкой 1"]);
  assert.match(drawn[0].text, /Продаваться будет 3 из 4 — остальные внесены в каталог, но не продаются/);
  for (const [title, line] of [
    ["Нужно решение", "Соки"],
    ["Строки с ошибкой", "строка 5 · Плохой код — штрихкод «12345» не проходит проверку"],
    ["Штрих-коды дополнены нулями", "строка 6 · Жвачка: 36000291452 → 00036000291452"],
    ["Нераспознанные столбцы", "Примечание"],
    ["Категории", "Соки"],
  ]) {
    assert.deepEqual(drawn[0].lists[title], [line], title);
  }
  assert.match(drawn[0].text, /ссылок 0, будет загружено 0, уже есть 0/);
  assert.match(drawn[1].text, /ссылок 0, загружено 0, уже были 0, не удалось 0/);
  assert.equal(drawn[1].head, "Применено: лист Прайс, заголовки в строке 1");
  noConsoleErrors(assert, errors);
});

test("import: the preview hook of a ui-preview address, a file that is no workbook; the shared report lists twelve lines and counts the rest", async (t) => {
  const { page, lane, errors } = await openScreen(t, "Товары и цены");
  await page.getByRole("button", { name: "Загрузить Excel" }).click();
  assert.equal(await page.evaluate(() => typeof window.__managerPickSheetFile), "undefined", "no hook on an ordinary address");

  // On a ui-preview address the dialog takes a file handed to its hook as if it had been chosen.
  await page.goto(lane.url + "/manager?ui-preview");
  await page.getByRole("heading", { name: "Статус кассы", level: 1 }).waitFor();
  await showTab(page, "Товары и цены");
  await page.getByRole("button", { name: "Загрузить Excel" }).click();
  // A file that is no workbook: the lane's refusal, and nothing to apply.
  const dialog = page.getByRole("dialog");
  const refused = page.waitForResponse((r) => r.url().endsWith("/api/manager/import/sheet?dry=1"));
  await page.evaluate(() => window.__managerPickSheetFile(new File(["Штрихкод;Наименование\n"], "прайс.csv")));
  const refusal = await refused;
  assert.equal(refusal.status(), 422);
  await dialog.locator(".m-error").getByText((await refusal.json()).error, { exact: true }).waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Применить к каталогу" }).count(), 0);

  const bytes = [...workbook("Прайс", SHEET)];
  await page.evaluate((bytes) => window.__managerPickSheetFile(new File([new Uint8Array(bytes)], "витрина.xlsx")), bytes);
  await dialog.getByText("Так будет после подтверждения", { exact: true }).waitFor();
  await dialog.getByText("витрина.xlsx", { exact: true }).waitFor();
  await dialog.getByRole("button", { name: "Отмена" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => typeof window.__managerPickSheetFile), "undefined", "the hook leaves with the dialog");
  noConsoleErrors(assert, errors, [/^422 for .*\/api\/manager\/import\/sheet\?dry=1$/, /status of 422/]);

  const rejected = Array.from({ length: 15 }, (_, i) => ({ row: i + 2, name: "", reason: "нет наименования" }));
  const [drawn] = await drawReports(page, lane, [{ sheet: "Лист1", headerRow: 1, created: 0, updated: 0, rejected, photos: { linked: 0, fetched: 0, skipped: 0 } }]);
  const lines = drawn.lists["Строки с ошибкой"];
  assert.equal(lines.length, 13);
  assert.equal(lines[0], "строка 2 — нет наименования");
  assert.equal(lines[12], "…и ещё 3");
  assert.deepEqual(drawn.chips, ["будет новых 0", "обновится 0", "строк с ошибкой 15"]);
});

// Draws each report (preview, then applied) with the shared files' sheetReport on a page of
// the lane that loads them, and reads back its head line, chips, lists and text.
async function drawReports(page, lane, reports) {
  const other = await page.context().newPage();
  await other.goto(lane.url + "/healthz");
  await other.setContent('<!doctype html><html><head><link rel="stylesheet" href="/app.css"></head><body><div id="out"></div></body></html>');
  await other.addScriptTag({ url: lane.url + "/ui.js" });
  const drawn = await other.evaluate((reports) => {
    return reports.map((report, i) => {
      const node = sheetReport(report, i > 0 && report.dry === false);
      document.getElementById("out").appendChild(node);
      const lists = {};
      for (const panel of node.querySelectorAll(".panel")) {
        lists[panel.querySelector(".label").textContent] = [...panel.querySelectorAll("li")].map((li) => li.textContent);
      }
      return {
        head: node.firstElementChild.textContent,
        chips: [...node.querySelectorAll(".chips > span")].map((s) => s.textContent),
        lists,
        text: node.textContent,
      };
    });
  }, reports);
  await other.close();
  return drawn;
}

test("mappings: a held group decided with Применить releases its articles; Без ограничений for another", async (t) => {
  const GUM = ean13("487000000103");
  const load = async (context, lane) => {
    const sheet = workbook("Прайс", [
      ["Штрихкод", "Наименование", "Цена, тг", "Группа"],
      [JUICE, "Энергетик 0.45 л", "690", "Энергетики"],
      [GUM, "Жвачка мятная", "150", "Сладости"],
    ]);
    const reply = await context.request.post(lane.url + "/api/manager/import/sheet", { data: sheet, headers: { "Content-Type": "application/octet-stream" } });
    assert.equal(reply.status(), 200, await reply.text());
  };
  const { page, errors, lane, context, sent } = await openScreen(t, "Выгрузка из 1С", { before: load });
  const held = async (code) => (await documentOf(context, lane, "/api/manager/products")).products.find((p) => (p.barcodes || []).some((b) => b.endsWith(code)));
  assert.equal((await held(JUICE)).needsReview, true, "the new group's article is held");

  await page.getByRole("heading", { name: "Группы, ждущие решения" }).waitFor();
  await page.getByText("2 групп", { exact: true }).waitFor();
  assert.match(await page.getByText("2 групп", { exact: true }).getAttribute("class"), /\bdown\b/);
  await page.getByText("Решений пока нет", { exact: true }).waitFor();
  const group = page.locator('.m-waiting[data-group="Энергетики"]');
  await group.getByText("1 товаров ждёт", { exact: true }).waitFor();
  const doc = await documentOf(context, lane, "/api/manager/mappings");
  assert.deepEqual(await group.locator(".chips button").allTextContents(), doc.categories.map((c) => c.name + (c.minAge ? " " + c.minAge + "+" : "")));
  await group.getByRole("button", { name: /Энергетические напитки/ }).click();
  assert.equal(await group.getByRole("button", { name: /Энергетические напитки/ }).getAttribute("aria-pressed"), "true");
  await shot(page, "catalog-mappings.png");
  await group.getByRole("button", { name: "Применить" }).click();
  await page.getByText("Группа «Энергетики» сопоставлена", { exact: true }).waitFor();
  await group.waitFor({ state: "detached" });
  const juice = await held(JUICE);
  assert.equal(juice.needsReview ?? false, false, "the decision releases the article");
  assert.deepEqual(juice.categories, ["energy-drinks"]);

  await page.locator('.m-waiting[data-group="Сладости"]').getByRole("button", { name: "Без ограничений" }).click();
  await page.getByText("Группа «Сладости» сопоставлена", { exact: true }).waitFor();
  await page.getByText("✓ Всё сопоставлено", { exact: true }).waitFor();
  await page.getByText("0 групп", { exact: true }).waitFor();
  const me = await (await context.request.get(lane.url + "/api/session")).json();
  const decided = await page.locator(".m-decided li").allInnerTexts();
  assert.deepEqual(decided.map((l) => l.replace(/\s+/g, " ").trim()).sort(), [`Сладости · без ограничений · ${me.id}`, `Энергетики · energy-drinks · ${me.id}`].sort());
  assert.equal(Number((await scanLine(context, lane, GUM)).unitPrice), 150, "a released article sells");
  await shot(page, "catalog-mappings-done.png");

  assert.deepEqual(bodies(sent, "PUT", "/api/manager/mapping"), [
    { sourceGroup: "Энергетики", categories: ["energy-drinks"] },
    { sourceGroup: "Сладости", categories: [] },
  ]);
  noConsoleErrors(assert, errors);
});
