// The customer page's screens and panels for snapshots the simulators do not reach on their own:
// the page and its files come from the real lane program, its socket is answered by the test.
import assert from "node:assert/strict";
import { test } from "node:test";
import { noConsoleErrors, openBrowser, startLane } from "./harness.mjs";

const BASE = {
  laneId: "lane-1",
  storeName: "Магазин «Орвел»",
  phase: "scanning",
  language: "ru",
  now: "12:00",
  lines: [],
  total: "0.00",
  itemCount: 0,
  payButtons: [{ id: "card", label: "Карта", method: "card" }, { id: "qr", method: "qr" }],
  canPay: false,
  online: true,
  canBrowse: true,
};

// A one-pixel image, for photos and logos that must load without a request.
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

// Opens the lane's page with its socket answered here: show(snapshot) pushes a frame, and every
// command the page sends is kept in commands.
async function kiosk(t, { path = "/" } = {}) {
  const lane = await startLane(t);
  const b = await openBrowser(t);
  const commands = [];
  let socket = null;
  let ready;
  const opened = new Promise((r) => (ready = r));
  await b.page.routeWebSocket(/\/ws$/, (ws) => {
    socket = ws;
    ws.onMessage((m) => commands.push(JSON.parse(m)));
    ready();
  });
  await b.page.goto(lane.url + path);
  await opened;
  const show = async (partial) => {
    socket.send(JSON.stringify({ type: "snapshot", snapshot: { ...BASE, ...partial } }));
  };
  return { ...b, lane, commands, show };
}

test("payment stages and their step marks", async (t) => {
  const { page, errors, show } = await kiosk(t);
  const cases = [
    [{ phase: "paying", payStage: "dialling" }, "Соединяюсь с терминалом", "Одну секунду", 1],
    [{ phase: "paying", payStage: "waiting" }, "Оплатите на терминале", "Приложите карту или отсканируйте QR", 2],
    [{ phase: "paying", payStage: "approving" }, "Банк подтверждает", "Не забирайте карту", 3],
    [{ phase: "paying", payStage: "" }, "Выполняю оплату", "Пожалуйста, подождите", 1],
    [{ phase: "fiscalizing", payStage: "dialling" }, "Оплата прошла", "Оформляю фискальный чек", 3],
  ];
  for (const [snap, heading, line, lit] of cases) {
    await show({ ...snap, total: "1760.00" });
    await page.getByRole("heading", { name: heading }).waitFor();
    await page.getByText(line, { exact: true }).waitFor();
    assert.equal(await page.locator(".step.lit").count(), lit, heading);
    assert.equal(await page.locator(".pay-total").textContent(), "1760.00 ₸");
  }
  noConsoleErrors(assert, errors);
});

test("the connecting, closed and offline screens and the welcome screen's languages", async (t) => {
  const { page, errors, show, commands } = await kiosk(t);
  await page.getByText("Подключаю кассу…").waitFor();
  await show({ phase: "idle", closed: true, opensAt: "08:30", notice: { kind: "info", message: "Приходите утром" } });
  await page.getByRole("heading", { name: "Касса закрыта" }).waitFor();
  await page.getByText("Откроется в 08:30").waitFor();
  await page.getByText("Приходите утром").waitFor();
  await page.getByText("Магазин «Орвел»").waitFor();
  await show({ phase: "paying", online: false, opensAt: "08:30", language: "en" });
  await page.getByRole("heading", { name: "Checkout unavailable" }).waitFor();
  assert.equal(await page.getByText("Откроется в").count(), 0);

  const logo = PIXEL;
  await show({ phase: "idle", languages: ["ru", "en", "de"], storeName: "", logo, theme: { "--accent": "#aa0000", color: "red" } });
  const buttons = page.locator("button.lang");
  await buttons.first().waitFor();
  assert.equal(await page.locator(".welcome img.logo").getAttribute("src"), logo);
  assert.deepEqual(await buttons.allTextContents(), ["Русский›", "English›", "English›"]);
  assert.equal(await buttons.first().evaluate((b) => b.classList.contains("primary")), true);
  assert.equal(await buttons.nth(1).evaluate((b) => b.classList.contains("primary")), false);
  await page.getByText("lane-1", { exact: true }).waitFor();
  await page.getByRole("heading", { name: "Как это работает" }).waitFor();
  for (const s of ["Отсканируйте товар", "Нет штрих-кода — найдите на экране", "Оплатите картой или по QR", "▣ Картой", "▦ По QR"]) {
    await page.getByText(s, { exact: true }).waitFor();
  }
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--accent")), "#aa0000");
  await buttons.nth(1).click();
  assert.deepEqual(commands.slice(-2), [{ action: "start" }, { action: "language", language: "en" }]);
  noConsoleErrors(assert, errors);
});

test("basket lines, their actions and the side panel", async (t) => {
  const { page, errors, show, commands } = await kiosk(t);
  const lines = [
    { id: 1, name: "молоко", qty: "2", unitPrice: "560.00", total: "1120.00", weighed: false },
    { id: 2, name: "Сыр", qty: "0.250", unitPrice: "3200.00", total: "800.00", weighed: true, weightSource: "" },
    { id: 3, name: "Яблоки", qty: "1.5", unitPrice: "760.00", total: "1140.00", weighed: true, weightSource: "attendant",
      blocks: [{ code: "age", message: "Покажите документ" }] },
    { id: 4, name: "Бананы", qty: "1", unitPrice: "990.00", total: "990.00", weighed: true, weightSource: "label", photo: PIXEL },
  ];
  await show({ lines, itemCount: 4, total: "4050.00", canPay: false, attendantCalled: true });
  const row = (id) => page.locator(`.line[data-line="${id}"]`);
  await row(1).waitFor();
  assert.equal(await row(1).locator(".line-shot").textContent(), "М");
  assert.equal(await row(1).locator(".line-qty").textContent(), "2 · 560.00 ₸");
  assert.equal(await row(1).locator(".line-total").textContent(), "1120.00 ₸");
  assert.equal(await row(2).getByText("Нужна этикетка со скалы").count(), 1);
  assert.equal(await row(3).getByText("Взвесит сотрудник").count(), 1);
  assert.equal(await row(3).getByText("Покажите документ").count(), 1);
  assert.equal(await row(4).locator(".tag").count(), 0);
  assert.equal(await row(4).locator("img.line-shot").getAttribute("src"), PIXEL, "a line with a photo shows it");
  assert.equal(await row(2).getByRole("button", { name: "Больше" }).count(), 0);
  await page.getByText("4 товаров").waitFor();
  assert.equal(await page.locator(".basket-side .total").textContent(), "4050.00 ₸");
  assert.deepEqual(await page.locator("button.pay").allTextContents(), ["▣Карта", "▦По QR"]);
  for (const b of await page.locator("button.pay").all()) assert.equal(await b.isDisabled(), true);
  const call = page.getByRole("button", { name: "Сотрудник уже идёт" });
  assert.equal(await call.isDisabled(), true);

  await show({ lines, itemCount: 4, total: "4050.00", canPay: true, attendantCalled: false, bags: [] });
  await page.getByRole("button", { name: "Позвать сотрудника" }).click();
  await page.locator("button.pay").nth(1).click();
  await row(3).getByRole("button", { name: "Удалить" }).click();
  assert.deepEqual(commands.slice(-3), [
    { action: "callAttendant", reason: "customer pressed the call button" },
    { action: "pay", button: "qr" },
    { action: "remove", lineId: 3, reason: "customer removed" },
  ]);
  noConsoleErrors(assert, errors);
});

test("the weighing keypad, by hand and after a by-weight pick in the finder", async (t) => {
  const { page, errors, show, commands } = await kiosk(t);
  const cheese = { id: 7, name: "Сыр (весовой)", qty: "0", unitPrice: "3200.00", total: "0.00", weighed: true };
  await show({ lines: [cheese], canWeigh: true, language: "kk" });
  await page.getByRole("button", { name: "Вес" }).click();
  const panel = page.getByRole("dialog");
  await panel.getByRole("heading", { name: "Салмағын енгізіңіз" }).waitFor();
  const readout = panel.locator(".weigh-readout");
  assert.equal(await readout.textContent(), "0 г");
  const ok = panel.getByRole("button", { name: "✓" });
  assert.equal(await ok.isDisabled(), true);
  for (const k of ["0", "1", "2", "3", "4", "5", "6", "7"]) await panel.getByRole("button", { name: k, exact: true }).click();
  assert.equal(await readout.textContent(), "123456 г", "leading zeros dropped, at most 6 digits");
  await panel.getByRole("button", { name: "⌫" }).click();
  assert.equal(await readout.textContent(), "12345 г");
  await ok.click();
  await panel.waitFor({ state: "detached" });
  assert.deepEqual(commands.at(-1), { action: "setQty", lineId: 7, grams: 12345 });

  // A by-weight pick opens the panel by itself once the basket shows the weighed line.
  await show({ lines: [], canWeigh: true, language: "en" });
  await page.route("**/api/picker?**", (route) =>
    route.fulfill({ json: [{ name: "Весовые", entries: [{ sku: "cheese-loose", name: "Cheese (loose)", price: "3200.00", unit: "kg", byWeight: true }] }] }),
  );
  await page.getByRole("button", { name: "No barcode" }).click();
  await page.getByRole("button", { name: /Cheese/ }).click();
  assert.deepEqual(commands.at(-1), { action: "addSKU", sku: "cheese-loose" });
  await show({ lines: [{ ...cheese, name: "Cheese (loose)" }], canWeigh: true, language: "en" });
  await page.getByRole("heading", { name: "Enter the weight" }).waitFor();
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  noConsoleErrors(assert, errors);
});

test("the finder's pages, search and texts", async (t) => {
  const { page, errors, show, commands } = await kiosk(t);
  const entries = Array.from({ length: 45 }, (_, i) => ({ sku: "a" + i, name: `Товар ${i}`, price: `${100 + i}.00`, unit: "piece" }));
  entries[0].wasPrice = "120.00";
  entries[1].unit = "kg";
  entries[2].photo = "/photos/missing.jpg";
  entries[3].photo = PIXEL;
  let asked = "";
  await page.route("**/api/picker?**", (route) => {
    asked = new URL(route.request().url()).searchParams.get("lang");
    route.fulfill({ json: [{ name: "Первая", entries: entries.slice(0, 30) }, { name: "Вторая", entries: entries.slice(30) }] });
  });
  await show({ language: "kk" });
  await page.getByRole("button", { name: "Штрих-код жоқ" }).click();
  const finder = page.getByRole("dialog");
  await finder.getByText("Каталог", { exact: true }).waitFor();
  await finder.getByText("Выберите товар или найдите его по названию").waitFor();
  await finder.getByText("Листайте ниже — загружено 20 из 45").waitFor();
  assert.equal(asked, "kk");
  assert.equal(await finder.locator(".tile").count(), 20);
  assert.equal(await finder.locator(".tile").first().locator("s").textContent(), "120.00 ₸");
  assert.match(await finder.locator(".tile").nth(1).textContent(), /101\.00 ₸ \/ кг/);
  // A photo that does not load gives way to the name's first letter; one that loads stays, lazily.
  await finder.locator(".tile").nth(2).locator(".tile-shot.letter").filter({ hasText: /^Т$/ }).waitFor();
  assert.equal(await finder.locator(".tile").nth(2).locator("img").count(), 0);
  assert.equal(await finder.locator(".tile").nth(3).locator("img.tile-shot").getAttribute("loading"), "lazy");
  await finder.locator(".finder-list").evaluate((b) => b.scrollTo(0, b.scrollHeight));
  await finder.getByText("Листайте ниже — загружено 40 из 45").waitFor();
  await finder.locator(".finder-list").evaluate((b) => b.scrollTo(0, b.scrollHeight));
  await page.waitForFunction(() => document.querySelectorAll(".tile").length === 45);
  assert.equal(await finder.getByText("Листайте ниже", { exact: false }).count(), 0);

  await finder.getByPlaceholder("Поиск по названию").fill("  товар 4 ");
  await page.waitForFunction(() => document.querySelectorAll(".tile").length === 6);
  await finder.getByPlaceholder("Поиск по названию").fill("нет такого");
  await finder.getByText("Подходящих товаров нет").waitFor();
  await finder.getByPlaceholder("Поиск по названию").fill("");
  await finder.getByText("Листайте ниже — загружено 20 из 45").waitFor();
  await finder.getByRole("button", { name: "Закрыть" }).click();
  await finder.waitFor({ state: "detached" });

  // A failed look-up ends loading with the empty message.
  await page.unroute("**/api/picker?**");
  await page.route("**/api/picker?**", (route) => route.fulfill({ status: 503, body: "busy" }));
  await page.getByRole("button", { name: "Штрих-код жоқ" }).click();
  await page.getByText("Подходящих товаров нет").waitFor();
  assert.equal(commands.filter((c) => c.action === "addSKU").length, 0);
  noConsoleErrors(assert, errors, [/status of 503/, /^503 for /, /status of 404/, /^404 for .*\/photos\/missing\.jpg$/]);
});

const RECEIPT = {
  phase: "complete",
  total: "1760.00",
  receiptEmail: true,
  receipt: {
    fiscalId: "WK-0001",
    verifyUrl: "https://ofd.example/check?i=1&s=2",
    offline: true,
    total: "1760.00",
    shiftNumber: 7,
    docNumber: 12,
    registrationNumber: "010101010101",
    cashboxNumber: "SWK00012345",
    taxpayerName: "ТОО «Орвел»",
    taxpayerIn: "123456789012",
    issuedAt: "10.03.2026 12:01",
    lines: [
      { name: "Молоко", qty: "1", unitPrice: "500.00", total: "500.00", vatRate: "16%", vatAmount: "68.97" },
      { name: "Яблоки", qty: "1,5", total: "1260.00", vatAmount: "10.00" },
    ],
    payments: [],
    payment: "card",
    vatTotal: "78.97",
    rounding: "-0.48",
  },
};

test("the receipt slip", async (t) => {
  const { page, errors, show, commands } = await kiosk(t);
  await show(RECEIPT);
  const slip = page.locator(".slip");
  await slip.getByText("ТОО «Орвел»").waitFor();
  await slip.getByText("БИН/ИИН 123456789012").waitFor();
  await slip.getByText("Кассовый чек WK-0001").waitFor();
  await slip.getByText("в том числе НДС 16%", { exact: true }).waitFor();
  await slip.getByText("1,5 × 840.00 ₸").waitFor();
  assert.equal(await slip.locator(".slip-row.vat").nth(1).locator("span").first().textContent(), "в том числе НДС");
  await slip.locator(".tender").getByText("Картой").waitFor();
  assert.equal(await slip.locator(".tender span").nth(1).textContent(), "1760.00 ₸");
  await slip.getByText("Округление").waitFor();
  await slip.getByText("Чек оформлен автономно — уйдёт в ОФД в течение 72 часов").waitFor();
  for (const s of ["Дата", "Смена", "Чек №", "РНМ", "ЗНМ", "SWK00012345"]) await slip.getByText(s, { exact: true }).waitFor();
  await slip.locator("img.qr").waitFor();
  await page.getByText("Оплачено · 1760.00 ₸").waitFor();
  await page.getByRole("button", { name: "Готово" }).click();
  assert.deepEqual(commands.at(-1), { action: "finish" });

  await show({ ...RECEIPT, language: "en", receiptEmail: false, receipt: { ...RECEIPT.receipt, payments: [{ name: "", sum: "1760.00" }], verifyUrl: "", vatTotal: "", vatNote: "Без НДС", taxpayerName: "", offline: false } });
  await slip.getByText("Payment", { exact: true }).waitFor();
  await slip.getByText("Без НДС").waitFor();
  await slip.getByText("Магазин «Орвел»").waitFor();
  assert.equal(await slip.locator("img.qr").count(), 0);
  assert.equal(await page.getByRole("button", { name: "E-mail the receipt" }).count(), 0);
  noConsoleErrors(assert, errors);
});

test("the e-mail dialog: empty, sending, refused, failed and sent", async (t) => {
  const { page, errors, show } = await kiosk(t);
  const replies = [];
  const bodies = [];
  await page.route("**/api/receipt/email", async (route) => {
    bodies.push({ type: route.request().headers()["content-type"], body: route.request().postData() });
    const reply = replies.shift();
    if (reply === "abort") return route.abort();
    if (reply.hold) await reply.hold;
    return route.fulfill({ status: reply.status, json: reply.json });
  });
  await show(RECEIPT);
  await page.getByRole("button", { name: "Чек на e-mail" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Отправить чек на почту" }).waitFor();
  const field = dialog.getByPlaceholder("name@example.kz");
  assert.equal(await field.getAttribute("autocomplete"), "off");
  assert.equal(await field.getAttribute("spellcheck"), "false");
  const sendButton = dialog.locator("button.mail-send");
  assert.equal(await sendButton.isDisabled(), true, "nothing to send yet");
  await field.fill("   ");
  assert.equal(await sendButton.isDisabled(), true);

  replies.push({ status: 502, json: { error: "почта сейчас не отвечает" } });
  await field.fill(" a@b.kz ");
  await field.press("Enter");
  await dialog.getByText("почта сейчас не отвечает").waitFor();
  assert.deepEqual(bodies[0], { type: "application/json", body: '{"to":"a@b.kz"}' });

  replies.push({ status: 500, json: {} });
  await field.press("Enter");
  await dialog.getByText("Не удалось отправить").waitFor();
  replies.push("abort");
  await field.fill("c@d.kz");
  await field.press("Enter");
  await page.waitForFunction(() => document.querySelector(".mail-error") && document.querySelector("button.mail-send").textContent.trim() === "Отправить");
  assert.equal(await dialog.locator(".mail-error").textContent(), "Не удалось отправить");

  let release;
  replies.push({ status: 200, json: { ok: true }, hold: new Promise((r) => (release = r)) });
  await field.press("Enter");
  await dialog.getByRole("button", { name: "Отправляю…" }).waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Отправляю…" }).isDisabled(), true);
  release();
  await dialog.getByText("Чек отправлен на c@d.kz").waitFor();
  await dialog.waitFor({ state: "detached" });
  noConsoleErrors(assert, errors, [/status of 50[02]/, /^50[02] for /, /ERR_FAILED/]);
});

test("preview hooks only under the build folder", async (t) => {
  const lane = await startLane(t);
  const { page, errors } = await openBrowser(t);
  await page.goto(lane.url + "/");
  await page.getByRole("button", { name: "Русский ›" }).waitFor();
  assert.equal(await page.evaluate(() => typeof window.__lanePreview), "undefined");
  await page.goto(lane.url + "/vue-assets/index.html");
  await page.getByRole("button", { name: "Русский ›" }).waitFor();
  await page.evaluate(() => window.__lanePreview({ phase: "scanning", language: "en", lines: [] }));
  await page.getByRole("heading", { name: "Scan an item" }).waitFor();
  await page.evaluate(() => window.__lanePanel("cancel"));
  await page.getByRole("heading", { name: "Отменить покупку?" }).waitFor();
  noConsoleErrors(assert, errors);
});
