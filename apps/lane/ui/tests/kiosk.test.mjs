// The customer page against the real lane program on its simulators: the scanner reader, the
// basket's commands, the bag offer, the receipt's QR, cancelling, the closed and offline
// screens, the connection pill, and the three languages.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { stat } from "node:fs/promises";
import { test } from "node:test";
import { noConsoleErrors, openBrowser, recordCommands, sentCommands, startLane } from "./harness.mjs";

const require = createRequire(import.meta.url);
const JSQR = require.resolve("jsqr/dist/jsQR.js");

// Commands other than the page's own start-up.
const actions = (sent) => sent.filter((c) => c.action !== "start" && c.action !== "language");

async function begin(t, args = [], language = "Русский") {
  const lane = await startLane(t, args);
  const b = await openBrowser(t);
  await recordCommands(b.page);
  await b.page.goto(lane.url + "/");
  await b.page.getByRole("button", { name: `${language} ›` }).click();
  await b.page.locator(".basket").waitFor();
  return { lane, ...b };
}

// Adds an article through the finder, as a customer without a barcode does.
async function pick(page, name) {
  await page.getByRole("button", { name: "Нет штрих-кода" }).click();
  await page.getByRole("dialog").getByRole("button", { name: new RegExp(name) }).first().click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
}

// Presses keys on the page as a keyboard-wedge scanner would, all at once or with a pause
// before the last key.
async function wedge(page, keys, pauseBeforeLast = 0) {
  await page.evaluate(
    async ([list, pause]) => {
      const press = (key) => window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      for (let i = 0; i < list.length; i++) {
        if (i === list.length - 1 && pause) await new Promise((r) => setTimeout(r, pause));
        press(list[i]);
      }
    },
    [keys, pauseBeforeLast],
  );
}

test("the scanner reader: six quick characters and Enter scan, five or a slow Enter do not, and the symbology rule", async (t) => {
  const { page, errors } = await begin(t);
  const cases = [
    { keys: [..."460000", "Enter"], scan: { code: "460000", symbology: "ean13" } },
    { keys: [..."46000", "Enter"], scan: null },
    { keys: [..."4600001", "Enter"], pause: 250, scan: null },
    { keys: [..."0146000000000008", "Enter"], scan: { code: "0146000000000008", symbology: "ean13" } },
    { keys: [..."01460000000000082", "Enter"], scan: { code: "01460000000000082", symbology: "datamatrix" } },
    { keys: [..."02460000000000082155", "Enter"], scan: { code: "02460000000000082155", symbology: "ean13" } },
  ];
  for (const c of cases) {
    const before = (await sentCommands(page)).length;
    await wedge(page, c.keys, c.pause || 0);
    const scans = (await sentCommands(page)).slice(before).filter((s) => s.action === "scan");
    assert.deepEqual(scans, c.scan ? [{ action: "scan", ...c.scan }] : [], c.keys.join(""));
  }
  // Keys typed into a text field are the field's, not the scanner's.
  await page.getByRole("button", { name: "Нет штрих-кода" }).click();
  const before = (await sentCommands(page)).length;
  await page.getByPlaceholder("Поиск по названию").pressSequentially("4600001");
  await page.keyboard.press("Enter");
  assert.equal((await sentCommands(page)).slice(before).filter((s) => s.action === "scan").length, 0);
  noConsoleErrors(assert, errors);
});

test("the basket: a scanned article, quantity, removal, and cancelling with and without lines", async (t) => {
  const { page, errors } = await begin(t);
  await wedge(page, [..."4600682000181", "Enter"]);
  const line = page.locator(".line").first();
  await line.waitFor();
  const qty = async () => (await line.locator(".line-qty").textContent()).split(" · ")[0];
  assert.equal(await qty(), "1");
  assert.match(await line.locator(".line-total").textContent(), / ₸$/);
  await line.getByRole("button", { name: "Больше" }).click();
  await page.waitForFunction(() => document.querySelector(".line .line-qty").textContent.startsWith("2 ·"));
  await line.getByRole("button", { name: "Меньше" }).click();
  await page.waitForFunction(() => document.querySelector(".line .line-qty").textContent.startsWith("1 ·"));
  await page.locator(".count").filter({ hasText: "1 товаров" }).waitFor();

  // Cancelling with a line asks first; "Нет, продолжить" keeps the basket.
  await page.getByRole("button", { name: "Отменить покупку" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Отменить покупку?" }).waitFor();
  await dialog.getByText("Все товары будут удалены из корзины. Это действие нельзя отменить.").waitFor();
  await dialog.getByRole("button", { name: "Нет, продолжить" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.equal(await page.locator(".line").count(), 1);

  await line.getByRole("button", { name: "Удалить" }).click();
  await page.locator(".line").first().waitFor({ state: "detached" });
  const sent = actions(await sentCommands(page));
  assert.deepEqual(sent.filter((c) => c.action === "remove").map((c) => c.reason), ["customer removed"]);
  assert.deepEqual(sent.filter((c) => c.action === "changeQty").map((c) => c.delta), [1, -1]);

  // With no lines the cancel button voids at once.
  await page.getByRole("button", { name: "Отменить покупку" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  await page.getByRole("button", { name: "Русский ›" }).waitFor();
  const voids = (await sentCommands(page)).filter((c) => c.action === "void");
  assert.deepEqual(voids, [{ action: "void", reason: "customer cancelled" }]);

  // With a line, the confirmed dialog voids.
  await page.getByRole("button", { name: "Русский ›" }).click();
  await pick(page, "Хлеб пшеничный");
  await page.locator(".line").first().waitFor();
  await page.getByRole("button", { name: "Отменить покупку" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Да, отменить" }).click();
  await page.getByRole("button", { name: "Русский ›" }).waitFor();
  assert.equal((await sentCommands(page)).filter((c) => c.action === "void").length, 2);
  noConsoleErrors(assert, errors);
});

test("the bag offer before paying, then the receipt whose QR image decodes back to its link", async (t) => {
  const { page, errors } = await begin(t);
  await pick(page, "Молоко");
  await page.locator(".line").first().waitFor();
  await page.waitForFunction(() => !document.querySelector("button.pay").disabled);
  const button = await page.evaluate(() => document.querySelector("button.pay").textContent.trim());
  await page.locator("button.pay").first().click();

  const offer = page.getByRole("dialog");
  await offer.getByRole("heading", { name: "Нужен пакет?" }).waitFor();
  const row = offer.locator(".bag-row").first();
  assert.equal(await row.getByRole("button", { name: "Меньше" }).isDisabled(), true, "− is off at 0");
  await offer.getByRole("button", { name: "Без пакета" }).waitFor();
  await row.getByRole("button", { name: "Больше" }).click();
  await row.locator(".bag-name").click(); // touching the row adds one
  await offer.getByRole("button", { name: "Взять · 2" }).waitFor();
  for (let i = 0; i < 11; i++) await row.getByRole("button", { name: "Больше" }).click();
  assert.equal(await row.locator(".bag-count").textContent(), "10", "at most 10");
  for (let i = 0; i < 8; i++) await row.getByRole("button", { name: "Меньше" }).click();
  const before = (await sentCommands(page)).length;
  await offer.getByRole("button", { name: "Взять · 2" }).click();
  await page.waitForFunction((n) => window.__sent.slice(n).some((c) => c.action === "pay"), before);
  const paid = (await sentCommands(page)).slice(before);
  assert.deepEqual(paid.map((c) => c.action), ["addSKU", "addSKU", "pay"]);
  assert.equal(paid[0].sku, paid[1].sku);
  assert.ok(button.length > 0);
  await page.getByRole("heading", { name: "Спасибо за покупку!" }).waitFor({ timeout: 30000 });
  const img = page.locator("img.qr");
  await img.waitFor();
  const link = (await page.locator(".slip-qr .link").textContent()).trim();
  assert.match(link, /^https?:\/\//);
  assert.equal(await img.getAttribute("alt"), "Отсканируйте, чтобы проверить чек");
  await page.addScriptTag({ path: JSQR });
  const read = await page.evaluate(async () => {
    const image = document.querySelector("img.qr");
    await image.decode();
    const c = document.createElement("canvas");
    c.width = image.naturalWidth;
    c.height = image.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(image, 0, 0);
    const data = g.getImageData(0, 0, c.width, c.height);
    const code = window.jsQR(data.data, c.width, c.height);
    return { width: c.width, src: image.src.slice(0, 22), text: code && code.data };
  });
  assert.equal(read.width, 320);
  assert.equal(read.src, "data:image/png;base64,");
  assert.equal(read.text, link);
  await page.getByRole("button", { name: "Готово" }).click();
  await page.getByRole("button", { name: "Русский ›" }).waitFor();
  assert.equal(actions(await sentCommands(page)).at(-1).action, "finish");
  noConsoleErrors(assert, errors);
});

test("the offline screen, whatever the phase", async (t) => {
  const lane = await startLane(t, ["-demo-ofd-offline"]);
  const { page, errors } = await openBrowser(t);
  await page.goto(lane.url + "/");
  await page.getByRole("heading", { name: "Касса временно не работает" }).waitFor();
  assert.equal(await page.getByText("Откроется в", { exact: false }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Русский ›" }).count(), 0);
  noConsoleErrors(assert, errors);
});

test("the pill while the lane is down, presses dropped meanwhile, and the redraw when it is back", async (t) => {
  const lane = await startLane(t);
  const { page, errors } = await openBrowser(t);
  await recordCommands(page);
  await page.goto(lane.url + "/");
  await page.getByRole("button", { name: "Русский ›" }).click();
  await page.locator(".basket").waitFor();
  assert.equal(await page.getByText("Нет связи · переподключаюсь…").count(), 0);
  await lane.stop();
  await page.getByText("Нет связи · переподключаюсь…").waitFor();
  assert.equal(await page.locator(".basket").count(), 1, "the last snapshot stays on screen");
  const sent = (await sentCommands(page)).length;
  await page.getByRole("button", { name: "Позвать сотрудника" }).click();
  assert.equal((await sentCommands(page)).length, sent, "nothing is sent while the socket is down");
  await lane.restart();
  await page.getByText("Нет связи · переподключаюсь…").waitFor({ state: "detached" });
  await page.locator(".basket, .welcome").first().waitFor();
  assert.equal((await sentCommands(page)).length, sent, "nor kept to be sent later");
  // The lane failing to answer while it was down is the only thing the console may tell.
  noConsoleErrors(assert, errors, [/WebSocket connection to .* failed/, /ERR_CONNECTION_REFUSED/]);
});

test("screens in three languages", async (t) => {
  const texts = [
    ["Қазақша", "Тауарды сканерлеңіз", "Штрих-кодты сканерге жақындатыңыз", "Кассирді шақыру"],
    ["Русский", "Отсканируйте товар", "Поднесите штрих-код к сканеру", "Позвать сотрудника"],
    ["English", "Scan an item", "Hold the barcode up to the scanner", "Call an attendant"],
  ];
  const lane = await startLane(t);
  const { page, errors } = await openBrowser(t);
  await page.goto(lane.url + "/");
  for (const [language, scan, hint, help] of texts) {
    await page.getByRole("button", { name: `${language} ›` }).click();
    await page.getByRole("heading", { name: scan }).waitFor();
    await page.getByText(hint).waitFor();
    await page.getByRole("button", { name: help }).waitFor();
    const shot = join(lane.dir, `basket-${language}.png`);
    await page.screenshot({ path: shot });
    assert.ok((await stat(shot)).size > 10000, "a screenshot was taken");
    await page.getByRole("button", { name: "Отменить покупку" }).click();
  }
  noConsoleErrors(assert, errors);
});
