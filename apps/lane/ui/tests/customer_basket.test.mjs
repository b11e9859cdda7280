// The customer page against the real lane program on its simulators: the bag offer's ways out
// and the held payment, the demonstration scan bar, and what a manager saves reaching the
// customer screen at once.
import assert from "node:assert/strict";
import { test } from "node:test";
import { aboveKeyboard, saveSettings, shot } from "./customer.mjs";
import { noConsoleErrors, openBrowser, startLane } from "./harness.mjs";

// Records, inside the page, every command it sends with the time it was sent.
async function recordTimes(page) {
  await page.addInitScript(() => {
    window.__timed = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      window.__timed.push({ at: performance.now(), command: JSON.parse(data) });
      return send.call(this, data);
    };
  });
}

const timed = (page) => page.evaluate(() => window.__timed);

async function pick(page, name) {
  await page.locator("button.find").click();
  await page.getByRole("dialog").getByRole("button", { name }).first().click();
}

test("the bag offer: closing it sends nothing, no bag declines, bags are added, and pay follows after its pause", async (t) => {
  const lane = await startLane(t);
  const { page, errors } = await openBrowser(t);
  await recordTimes(page);
  await page.goto(lane.url + "/");
  await page.getByRole("button", { name: "Русский ›" }).click();
  await pick(page, /Молоко/);
  await page.locator(".line").first().waitFor();
  await page.waitForFunction(() => !document.querySelector("button.pay").disabled);

  // "Вернуться" closes the offer and the basket stays as it was.
  const before = (await timed(page)).length;
  await page.locator("button.pay").nth(1).click();
  const offer = page.getByRole("dialog");
  await offer.getByText("Добавьте пакеты перед оплатой").waitFor();
  assert.deepEqual(await offer.locator(".bag-name").allTextContents(), ["Пакет малый", "Пакет большой"]);
  assert.deepEqual(await offer.locator(".bag-price").allTextContents(), ["20.00 ₸", "35.00 ₸"]);
  await offer.getByRole("button", { name: "Вернуться" }).click();
  await offer.waitFor({ state: "detached" });
  assert.equal((await timed(page)).length, before, "closing the offer sends nothing");
  await page.locator(".basket").waitFor();

  // One small and one large bag: the two added, then the held pay of the button pressed.
  await page.locator("button.pay").nth(1).click();
  await offer.locator(".bag-row").nth(0).getByRole("button", { name: "Больше" }).click();
  await offer.locator(".bag-row").nth(1).getByRole("button", { name: "Больше" }).click();
  await shot(page, "36-bags.png");
  await offer.getByRole("button", { name: "Взять · 2" }).click();
  await page.waitForFunction((n) => window.__timed.slice(n).some((c) => c.command.action === "pay"), before);
  const sent = (await timed(page)).slice(before);
  assert.deepEqual(sent.map((c) => c.command), [
    { action: "addSKU", sku: "bag-small" },
    { action: "addSKU", sku: "bag-large" },
    { action: "pay", button: "qr" },
  ]);
  assert.ok(sent[2].at - sent[1].at >= 150, `pay waits for the bags to be added (${sent[2].at - sent[1].at} ms)`);
  await page.getByRole("heading", { name: "Спасибо за покупку!" }).waitFor({ timeout: 30000 });
  assert.deepEqual(await page.locator(".slip-line-name").allTextContents(), ["Молоко 2.5% 1 л", "Пакет малый", "Пакет большой"]);
  await page.getByRole("button", { name: "Готово" }).click();

  // No bag: declined, then pay after a shorter pause.
  await page.getByRole("button", { name: "Русский ›" }).click();
  await pick(page, /Молоко/);
  await page.waitForFunction(() => document.querySelector("button.pay") && !document.querySelector("button.pay").disabled);
  const second = (await timed(page)).length;
  await page.locator("button.pay").first().click();
  await offer.getByRole("button", { name: "Без пакета" }).click();
  await page.waitForFunction((n) => window.__timed.slice(n).some((c) => c.command.action === "pay"), second);
  const declined = (await timed(page)).slice(second);
  assert.deepEqual(declined.map((c) => c.command), [{ action: "declineBag" }, { action: "pay", button: "card" }]);
  assert.ok(declined[1].at - declined[0].at >= 50, `pay follows the decline after a pause (${declined[1].at - declined[0].at} ms)`);
  await page.getByRole("heading", { name: "Спасибо за покупку!" }).waitFor({ timeout: 30000 });
  assert.deepEqual(await page.locator(".slip-line-name").allTextContents(), ["Молоко 2.5% 1 л"]);
  noConsoleErrors(assert, errors);
});

test("a manager's save reaches the open screen: the shop's name and colours, its languages in order, and the demonstration scan bar", async (t) => {
  const lane = await startLane(t);
  const { page, context, errors } = await openBrowser(t);
  await recordTimes(page);
  await page.goto(lane.url + "/");
  await page.locator("button.lang").first().waitFor();
  assert.deepEqual(await page.locator("button.lang").allTextContents(), ["Қазақша›", "Русский›", "English›"]);

  const theme = { accent: "#aa2200" };
  await saveSettings(context, lane, { storeName: "Орвел на Абая", languages: ["en", "ru"], scannerBar: true, theme });
  await page.locator(".welcome .store").filter({ hasText: /^Орвел на Абая$/ }).waitFor();
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--accent") === "#aa2200");
  const accent = await page.locator("button.lang.primary").evaluate((b) => getComputedStyle(b).backgroundColor);
  assert.equal(accent, "rgb(170, 34, 0)", "the emphasised button takes the shop's accent");
  assert.deepEqual(await page.locator("button.lang").allTextContents(), ["English›", "Русский›"]);
  assert.deepEqual(await page.locator("button.lang.primary").allTextContents(), ["English›"]);
  await page.getByRole("button", { name: "English ›" }).click();
  await page.getByRole("heading", { name: "Scan an item" }).waitFor();
  assert.equal((await page.locator(".basket-head .store").textContent()).trim(), "Орвел на Абая");

  // The bar's own buttons scan their codes; its field scans what is typed, by the scanner rule,
  // and the reader does not take the field's keys as a second scan.
  const bar = page.locator(".demo-bar");
  await bar.getByText("Сканер", { exact: true }).waitFor();
  await bar.getByRole("button", { name: "Пиво (Data Matrix)" }).click();
  const field = bar.getByPlaceholder("штрих-код или Data Matrix, затем Enter");
  await field.click();
  await aboveKeyboard(page, field);
  await shot(page, "36-scan-bar-keyboard.png");
  await field.fill(" 4600682000181 ");
  await field.press("Enter");
  await page.locator(".line").filter({ hasText: "Milk 2.5% 1 L" }).waitFor();
  assert.equal(await field.inputValue(), "", "the field empties once scanned");
  await field.press("Enter");
  const scans = (await timed(page)).map((c) => c.command).filter((c) => c.action === "scan");
  assert.deepEqual(scans, [
    { action: "scan", code: "01040063813339312157Hs82Kd", symbology: "datamatrix" },
    { action: "scan", code: "4600682000181", symbology: "ean13" },
  ]);

  // Turned off (with nobody at the lane, as saving needs), the bar is gone from the next basket.
  await page.getByRole("group", { name: "Экранная клавиатура" }).getByRole("button", { name: "Готово" }).click();
  await page.getByRole("button", { name: "Отменить покупку" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Да, отменить" }).click();
  await page.getByRole("button", { name: "English ›" }).waitFor();
  await saveSettings(context, lane, { scannerBar: false });
  await page.getByRole("button", { name: "English ›" }).click();
  await page.getByRole("heading", { name: "Scan an item" }).waitFor();
  await page.waitForFunction(() => !document.querySelector(".demo-bar"));
  noConsoleErrors(assert, errors);
});
