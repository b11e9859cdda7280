// The receipt e-mail dialog against the real lane server and service: the lane fixture records
// every e-mail its sender is handed and answers by the mailbox name (refused, late, held until
// released, else sent), as a shop server's mail relay would.
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { aboveKeyboard, customerFixture, shot } from "./customer.mjs";
import { noConsoleErrors, openBrowser, recordCommands, sentCommands, startLane } from "./harness.mjs";

// The e-mails the lane's sender was handed, in order.
async function received(lane) {
  const text = await readFile(join(lane.dir, "sent-mail.jsonl"), "utf8").catch(() => "");
  return text.split("\n").filter(Boolean).map((l) => JSON.parse(l));
}

// A customer buys a loaf through the finder and pays; the receipt screen is left showing.
async function buyBread(page, url, language = "Русский") {
  await page.goto(url + "/");
  await page.getByRole("button", { name: `${language} ›` }).click();
  await page.locator(".basket").waitFor();
  await page.locator("button.find").click();
  const search = page.getByRole("dialog").getByPlaceholder("Поиск по названию");
  await search.click();
  await aboveKeyboard(page, search);
  await search.fill("500");
  await page.getByRole("dialog").getByRole("button", { name: /Хлеб пшеничный|Нан бидай|White bread/ }).first().click();
  await page.waitForFunction(() => document.querySelector(".keyboard").hidden, null, { timeout: 5000 });
  await page.locator(".line").first().waitFor();
  await page.waitForFunction(() => !document.querySelector("button.pay").disabled);
  await page.locator("button.pay").first().click();
  await page.locator("button.bag-confirm, .receipt-screen").first().waitFor({ timeout: 30000 });
  if (await page.locator("button.bag-confirm").count()) await page.locator("button.bag-confirm").click();
  await page.locator(".receipt-screen").waitFor({ timeout: 30000 });
}

test("the e-mail dialog: refused, late, sending while held, sent, and what the shop's sender was handed", async (t) => {
  const lane = await startLane(t, [], { program: customerFixture() });
  const { page, errors, requests } = await openBrowser(t);
  await recordCommands(page);
  await buyBread(page, lane.url);
  const fiscalId = (await page.locator(".slip-fiscal").textContent()).replace("Кассовый чек", "").trim();
  assert.notEqual(fiscalId, "—");

  await page.getByRole("button", { name: "Чек на e-mail" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Отправить чек на почту" }).waitFor();
  await dialog.getByText("Введите адрес — чек придёт в течение минуты").waitFor();
  const field = dialog.getByPlaceholder("name@example.kz");
  const send = dialog.locator("button.mail-send");
  await aboveKeyboard(page, field);
  await aboveKeyboard(page, send);
  assert.equal(await send.isDisabled(), true, "nothing to send yet");
  await field.fill("   ");
  await field.press("Enter");
  assert.equal(await send.isDisabled(), true);

  // The lane's own sentences for the shop's refusals; the customer may edit and send again.
  const refusals = [
    ["refused@shop.kz", "не удалось отправить письмо — попробуйте ещё раз или спросите сотрудника"],
    [" late@shop.kz ", "почта не ответила вовремя — попробуйте ещё раз"],
  ];
  for (const [to, sentence] of refusals) {
    await field.fill(to);
    await send.click();
    await dialog.locator(".mail-error").filter({ hasText: sentence }).waitFor();
    await shot(page, `36-mail-${to.trim().split("@")[0]}.png`);
    assert.equal(await send.textContent().then((s) => s.trim()), "Отправить");
    assert.equal(await send.isDisabled(), false);
  }

  // Held by the shop: the button tells it is sending and takes no second press.
  await field.fill("held@shop.kz");
  await field.press("Enter");
  const sending = dialog.getByRole("button", { name: "Отправляю…" });
  await sending.waitFor();
  await shot(page, "36-mail-sending.png");
  assert.equal(await sending.isDisabled(), true);
  assert.equal(await dialog.locator(".mail-error").count(), 0, "the old error is gone");
  await field.press("Enter");
  // Closed and opened again while the shop holds it, the dialog still tells it is sending.
  await dialog.getByRole("button", { name: "Отмена" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Чек на e-mail" }).click();
  await sending.waitFor();
  assert.equal(await sending.isDisabled(), true);
  await writeFile(join(lane.dir, "release-mail"), "");
  await dialog.getByText("Чек отправлен на held@shop.kz").waitFor();
  await shot(page, "36-mail-sent.png");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator(".receipt-screen").count(), 1, "the receipt stays on screen");

  const mails = await received(lane);
  assert.deepEqual(mails.map((m) => m.to), ["refused@shop.kz", "late@shop.kz", "held@shop.kz"], "one send per press, trimmed");
  const mail = mails[2];
  assert.equal(mail.language, "ru");
  assert.equal(mail.store, (await page.locator(".slip-name").textContent()).trim());
  assert.equal(mail.receipt.fiscalId, fiscalId);
  assert.equal(`${mail.receipt.total} ₸`, (await page.locator(".slip-total span").nth(1).textContent()).trim());
  assert.deepEqual(mail.receipt.lines.map((l) => l.name), await page.locator(".slip-line-name").allTextContents());
  assert.equal(mail.receipt.verifyUrl, (await page.locator(".slip-qr .link").textContent()).trim());

  // Done ends the sale; nothing more goes to the shop.
  await page.getByRole("button", { name: "Готово" }).click();
  await page.getByRole("button", { name: "Русский ›" }).waitFor();
  assert.equal((await sentCommands(page)).at(-1).action, "finish");
  assert.equal((await received(lane)).length, 3);
  const outside = requests.filter((u) => !u.startsWith(lane.url + "/") && !u.startsWith(`ws://127.0.0.1:${lane.port}/`) && !u.startsWith("data:"));
  assert.deepEqual(outside, [], "the page asks nothing from outside the lane");
  noConsoleErrors(assert, errors, [/status of 502/, /^502 for /]);
});

test("the e-mail dialog when the lane cannot be reached, in Kazakh", async (t) => {
  const lane = await startLane(t, [], { program: customerFixture() });
  const { page, errors } = await openBrowser(t);
  await buyBread(page, lane.url, "Қазақша");
  await page.getByRole("button", { name: "Чекті e-mail-ге" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Чекті поштаға жіберу" }).waitFor();
  await lane.stop();
  await page.getByText("Нет связи · переподключаюсь…").waitFor();
  await dialog.getByPlaceholder("name@example.kz").fill("a@b.kz");
  await dialog.getByRole("button", { name: "Жіберу" }).click();
  await dialog.getByText("Жіберу мүмкін болмады").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Жіберу" }).isDisabled(), false, "the customer may try again");
  await dialog.getByRole("button", { name: "Болдырмау" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await received(lane), []);
  noConsoleErrors(assert, errors, [/WebSocket connection to .* failed/, /ERR_CONNECTION_REFUSED/, /Failed to fetch/]);
});

test("an address typed on the on-screen keyboard, in English, reaches the shop's sender", async (t) => {
  const lane = await startLane(t, [], { program: customerFixture() });
  const { page, errors } = await openBrowser(t);
  await buyBread(page, lane.url, "English");
  await page.getByRole("button", { name: "E-mail the receipt" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Send the receipt by e-mail" }).waitFor();
  const keyboard = page.getByRole("group", { name: "Экранная клавиатура" });
  await keyboard.waitFor();
  const keys = ["a", "n", "n", "#+=", "@", "ENG", "s", "h", "o", "p", ".", "k", "z"];
  for (const k of keys) await keyboard.getByRole("button", { name: k, exact: true }).click();
  assert.equal(await dialog.getByPlaceholder("name@example.kz").inputValue(), "ann@shop.kz");
  await dialog.getByRole("button", { name: "Send" }).click();
  await dialog.getByText("Receipt sent to ann@shop.kz").waitFor();
  const mails = await received(lane);
  assert.deepEqual(mails.map((m) => [m.to, m.language]), [["ann@shop.kz", "en"]]);
  noConsoleErrors(assert, errors);
});

test("a lane that belongs to no shop server offers no e-mail", async (t) => {
  const lane = await startLane(t);
  const { page, errors } = await openBrowser(t);
  await buyBread(page, lane.url);
  await page.getByRole("button", { name: "Готово" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Чек на e-mail" }).count(), 0);
  const reply = await fetch(lane.url + "/api/receipt/email", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ to: "a@b.kz" }),
  });
  assert.equal(reply.status, 501);
  noConsoleErrors(assert, errors);
});
