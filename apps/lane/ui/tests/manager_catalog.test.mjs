// The manager console's products and prices screen against the real lane program on its
// simulators, a manager signed in: the list, its search and pages, the article editor, the save
// and its refusal, and the article's photograph. What the page sends is read from the browser's
// own request log.
import assert from "node:assert/strict";
import { test } from "node:test";
import { noConsoleErrors } from "./harness.mjs";
import { bodies, documentOf, ean13, makeJPEG, onlyProductKeys, openScreen, scanLine, shot, showTab } from "./manager_catalog_harness.mjs";

const rowOf = (page, sku) => page.locator(`tr[data-sku="${sku}"]`);

test("products: pages and search, an edited price saved is the next scan's, a refusal kept in the dock", async (t) => {
  const { page, errors, lane, context, sent } = await openScreen(t, "Товары и цены");
  const doc = await documentOf(context, lane, "/api/manager/products");
  const total = doc.products.length;
  assert.ok(total > 12, "the sample shop fills more than one page");
  const rows = page.locator(".m-products tbody tr");
  await page.getByText("Страница 1 из " + Math.ceil(total / 12), { exact: true }).waitFor();
  assert.equal(await rows.count(), 12);
  await page.getByText(total + " позиций", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Вперёд →" }).click();
  await page.getByText("Страница 2 из " + Math.ceil(total / 12), { exact: true }).waitFor();
  assert.equal(await rows.count(), total - 12);
  await shot(page, "catalog-products.png");

  // The search looks in SKUs, names, PLUs and barcodes, case aside, and goes back to page 1.
  const milk = doc.products.find((p) => p.sku === "milk-1l");
  const search = page.getByPlaceholder("Название, артикул или штрихкод");
  for (const [query, expect] of [
    [milk.barcodes[0], ["milk-1l"]],
    ["  МОЛОКО ", ["milk-1l"]],
    ["MILK-1", ["milk-1l"]],
    ["нет такого товара", []],
  ]) {
    await search.fill(query);
    await page.getByText(expect.length + " позиций", { exact: true }).waitFor();
    assert.deepEqual(await rows.evaluateAll((n) => n.map((r) => r.dataset.sku)), expect, query);
    await page.getByText("Страница 1 из 1", { exact: true }).waitFor();
  }
  await search.fill("milk-1l");
  const row = rowOf(page, "milk-1l");
  assert.match(await row.innerText(), new RegExp(`${milk.barcodes[0]} · шт`));
  assert.match(await row.innerText(), /На витрине/);
  assert.equal(await row.locator(".m-mono").textContent(), "МО");

  // The editor: the SKU read-only, the barcodes joined, a new price and a second barcode between
  // an empty piece and a trailing blank.
  await row.getByRole("button", { name: "Изменить" }).click();
  const editor = page.getByRole("dialog");
  await editor.getByRole("heading", { name: "Редактировать товар" }).waitFor();
  assert.equal(await editor.getByLabel("Артикул").getAttribute("readonly"), "");
  assert.equal(await editor.getByLabel("Штрихкоды через запятую").inputValue(), milk.barcodes.join(", "));
  assert.equal(await editor.getByLabel("Допустимый вес, г").count(), 0, "weights only for kg");
  const second = ean13("460068200019");
  await editor.getByLabel("Цена, ₸").fill("615");
  await editor.getByLabel("Штрихкоды через запятую").fill(`${milk.barcodes[0]}, , ${second} `);
  await editor.getByLabel("Единица").selectOption("kg");
  await editor.getByText("Допустимый вес, г").waitFor();
  await editor.getByLabel("Единица").selectOption("piece");
  await editor.getByLabel("Цена, ₸").fill("");
  assert.equal(await editor.getByRole("button", { name: "Применить изменения" }).isDisabled(), true, "no price, nothing to apply");
  await editor.getByLabel("Цена, ₸").fill("615");
  await editor.getByRole("button", { name: "Применить изменения" }).click();
  await editor.waitFor({ state: "detached" });
  await row.getByText("615 ₸").waitFor();
  assert.equal(await documentOf(context, lane, "/api/manager/products").then((d) => d.products.find((p) => p.sku === "milk-1l").price), milk.price, "nothing is sent before the save");
  await page.getByText("Изменения ещё не сохранены", { exact: true }).waitFor();

  await page.getByRole("button", { name: "Сохранить прайс" }).click();
  await page.getByText("Прайс сохранён и применён", { exact: true }).waitFor();
  const saved = (await documentOf(context, lane, "/api/manager/products")).products.find((p) => p.sku === "milk-1l");
  assert.equal(saved.price, "615");
  assert.deepEqual(saved.barcodes, [milk.barcodes[0], second]);
  const line = await scanLine(context, lane, second);
  assert.equal(Number(line.unitPrice), 615, JSON.stringify(line));

  // A refusal: the manager's badge as an article's barcode. The dock shows the lane's sentence as
  // it is, and the working copy stays as edited, to be mended and saved again.
  await row.getByRole("button", { name: "Изменить" }).click();
  await editor.getByLabel("Штрихкоды через запятую").fill(`${milk.barcodes[0]}, ${process.env.LANE_MANAGER_BADGE}`);
  await editor.getByLabel("Цена, ₸").fill("640");
  await editor.getByRole("button", { name: "Применить изменения" }).click();
  await page.getByRole("button", { name: "Сохранить прайс" }).click();
  const refusal = `admin: product barcode "${process.env.LANE_MANAGER_BADGE}" is assigned to staff "manager-1"`;
  await page.locator(".m-dock-message").getByText(refusal, { exact: true }).waitFor();
  await shot(page, "catalog-refusal.png");
  await row.getByText("640 ₸").waitFor();
  assert.equal((await documentOf(context, lane, "/api/manager/products")).products.find((p) => p.sku === "milk-1l").price, "615");
  await row.getByRole("button", { name: "Изменить" }).click();
  assert.equal(await editor.getByLabel("Цена, ₸").inputValue(), "640", "the working copy keeps the edit");
  await editor.getByLabel("Штрихкоды через запятую").fill(milk.barcodes[0]);
  await editor.getByRole("button", { name: "Применить изменения" }).click();
  await page.getByRole("button", { name: "Сохранить прайс" }).click();
  await page.getByText("Прайс сохранён и применён", { exact: true }).waitFor();
  assert.equal(Number((await scanLine(context, lane, milk.barcodes[0])).unitPrice), 640);

  const edits = bodies(sent, "PUT", "/api/manager/products");
  assert.equal(edits.length, 3);
  onlyProductKeys(assert, edits);
  assert.deepEqual(edits[0].products.find((p) => p.sku === "milk-1l").barcodes, [milk.barcodes[0], second]);
  assert.equal(edits[0].products.length, total, "the whole list is sent");
  noConsoleErrors(assert, errors, [/^422 for .*\/api\/manager\/products$/, /status of 422/]);
});

test("products: a new article, Показывать все на витрине, and a photograph uploaded, served and deleted", async (t) => {
  const { page, errors, lane, context, sent } = await openScreen(t, "Товары и цены");
  const doc = await documentOf(context, lane, "/api/manager/products");

  // A new article starts from the defaults; it goes to the top of the list.
  await page.getByRole("button", { name: "+ Добавить товар" }).click();
  const editor = page.getByRole("dialog");
  await editor.getByRole("heading", { name: "Добавить товар" }).waitFor();
  assert.equal(await editor.getByText("Фотография товара").count(), 0, "a new article has no photograph yet");
  assert.equal(await editor.getByLabel("НДС").inputValue(), doc.vatRates[0]);
  assert.deepEqual(await editor.getByLabel("НДС").locator("option").allTextContents(), doc.vatRates.map((r) => (r === "exempt" ? "без НДС" : r + "%")));
  assert.equal(await editor.getByLabel("Показывать на витрине").isChecked(), true);
  const add = editor.getByRole("button", { name: "Добавить в прайс" });
  const code = ean13("487000000001");
  for (const [label, value] of [["Артикул", " juice-1l "], ["Название (рус)", "Сок яблочный 1 л"], ["Штрихкоды через запятую", code]]) {
    assert.equal(await add.isDisabled(), true, "not ready before " + label);
    await editor.getByLabel(label).fill(value);
  }
  await editor.getByLabel("Цена, ₸").fill("820");
  await editor.locator(".chips").getByRole("button", { name: /Энергетические напитки/ }).click();
  await add.click();
  await page.locator(".m-products tbody tr").first().getByText("juice-1l", { exact: true }).waitFor();
  // Until the list is saved the lane has no such article to take a photograph for.
  await page.locator('tr[data-sku="juice-1l"]').getByRole("button", { name: "Изменить" }).click();
  await editor.getByRole("heading", { name: "Редактировать товар" }).waitFor();
  assert.equal(await editor.getByText("Фотография товара").count(), 0, "no photograph for an article the lane does not have yet");
  await editor.getByRole("button", { name: "Закрыть" }).click();
  await editor.waitFor({ state: "detached" });

  // An article hidden from the picker is taken off sale: its row is dimmed and says so.
  const hidden = doc.products.find((p) => !p.inPicker && !p.disabled);
  assert.ok(hidden, "the sample shop has an article hidden from the picker");
  await page.getByPlaceholder("Название, артикул или штрихкод").fill(hidden.sku);
  const hiddenRow = page.locator(`tr[data-sku="${hidden.sku}"]`);
  await hiddenRow.getByText("Скрыт", { exact: true }).waitFor();
  await hiddenRow.getByRole("button", { name: "Изменить" }).click();
  await editor.getByLabel("Снят с продажи").check();
  await editor.getByRole("button", { name: "Применить изменения" }).click();
  await hiddenRow.getByText("Снят", { exact: true }).waitFor();
  assert.match(await hiddenRow.getAttribute("class"), /\bm-dim\b/);
  await page.getByPlaceholder("Название, артикул или штрихкод").fill("");

  // Every article not taken off sale is offered in the picker.
  await page.getByRole("button", { name: "Показывать все на витрине" }).click();
  await page.getByText("Все активные товары отмечены для витрины — сохраните прайс", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Сохранить прайс" }).click();
  await page.getByText("Прайс сохранён и применён", { exact: true }).waitFor();
  const shown = (await documentOf(context, lane, "/api/manager/products")).products;
  assert.deepEqual(shown.filter((p) => !p.inPicker).map((p) => [p.sku, p.disabled]), [[hidden.sku, true]]);
  const juice = shown.find((p) => p.sku === "juice-1l");
  assert.deepEqual(
    { names: juice.names, barcodes: juice.barcodes, categories: juice.categories, vat: juice.vat, unit: juice.unit, inPicker: juice.inPicker },
    { names: { en: "", kk: "", ru: "Сок яблочный 1 л" }, barcodes: [code], categories: ["energy-drinks"], vat: doc.vatRates[0], unit: "piece", inPicker: true },
  );

  // Saved, it is the lane's: its photograph can be sent.
  await page.locator('tr[data-sku="juice-1l"]').getByRole("button", { name: "Изменить" }).click();
  await editor.getByText("Фотография товара").waitFor();
  await editor.getByRole("button", { name: "Отмена" }).click();

  // A file that is no picture: the lane's refusal is shown in the editor as it is.
  const row = page.locator('tr[data-sku="bread-500"]');
  await row.getByRole("button", { name: "Изменить" }).click();
  await editor.getByText("Фотография товара").waitFor();
  const refused = page.waitForResponse((r) => r.url().endsWith("/api/manager/photo?sku=bread-500"));
  await editor.locator('input[type="file"]').setInputFiles({ name: "bread.jpg", mimeType: "image/jpeg", buffer: Buffer.from("not a picture at all") });
  const refusal = await refused;
  assert.equal(refusal.status(), 422);
  await editor.locator(".m-error").getByText((await refusal.json()).error, { exact: true }).waitFor();
  await editor.getByRole("button", { name: "Загрузить" }).waitFor();

  // The photograph goes at once, and its versioned address comes back, shown and served.
  const jpeg = await makeJPEG(page);
  await editor.locator('input[type="file"]').setInputFiles({ name: "bread.jpg", mimeType: "image/jpeg", buffer: jpeg });
  const url = editor.locator(".m-photo-url");
  await url.waitFor();
  const address = await url.textContent();
  assert.match(address, /bread-500/);
  assert.match(address, /\?|v=|[0-9a-f]{6}/, "the address is versioned");
  await editor.getByRole("button", { name: "Заменить" }).waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector(".m-photo img");
    return img && img.complete && img.naturalWidth > 0;
  });
  const served = await context.request.get(new URL(address, lane.url).href);
  assert.equal(served.status(), 200);
  assert.match(served.headers()["content-type"], /^image\//);
  const upload = sent.find((s) => s.method === "PUT" && s.path === "/api/manager/photo?sku=bread-500");
  assert.equal(upload.type, "image/jpeg", "the file's own content type");
  await shot(page, "catalog-photo.png");

  // Applied and saved, the article's photo address is not part of the price list.
  await editor.getByRole("button", { name: "Применить изменения" }).click();
  await row.locator("img.m-thumb").waitFor();
  await page.getByRole("button", { name: "Сохранить прайс" }).click();
  await page.getByText("Прайс сохранён и применён", { exact: true }).waitFor();

  // Opened afresh, the screen shows the stored photograph the lane lists for the article.
  const photos = (await documentOf(context, lane, "/api/manager/products")).photos;
  assert.equal(photos["bread-500"], address);
  await page.reload();
  await page.getByRole("heading", { name: "Статус кассы", level: 1 }).waitFor();
  await showTab(page, "Товары и цены");
  assert.equal(await row.locator("img.m-thumb").getAttribute("src"), address);
  await row.getByRole("button", { name: "Изменить" }).click();
  assert.equal(await url.textContent(), address);
  await editor.getByRole("button", { name: "Удалить" }).click();
  await editor.getByRole("button", { name: "Загрузить" }).waitFor();
  assert.equal(await url.count(), 0);
  assert.deepEqual((await documentOf(context, lane, "/api/manager/products")).photos, {});
  assert.ok(sent.some((s) => s.method === "DELETE" && s.path === "/api/manager/photo?sku=bread-500"));
  await editor.getByRole("button", { name: "Отмена" }).click();
  await row.locator(".m-mono").waitFor();

  const edits = bodies(sent, "PUT", "/api/manager/products");
  assert.equal(edits.length, 2);
  onlyProductKeys(assert, edits);
  assert.ok(!edits.some((e) => JSON.stringify(e).includes("photo")), "no photo address is sent with the price list");
  noConsoleErrors(assert, errors, [/^422 for .*\/api\/manager\/photo\?sku=bread-500$/, /status of 422/]);
});
