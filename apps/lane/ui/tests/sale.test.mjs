// A customer buys the sample articles on the lane's simulators, the way scripts/run.sh starts it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { noConsoleErrors, openBrowser, recordCommands, sentCommands, startLane } from "./harness.mjs";

test("a sale through the finder alone: welcome, language, finder, pay, receipt, finish", async (t) => {
  const lane = await startLane(t, ["-no-scanner-bar"]);
  const { page, errors, requests } = await openBrowser(t);
  await recordCommands(page);
  await page.goto(lane.url + "/");

  await page.getByRole("button", { name: "Русский ›" }).click();
  await page.getByRole("heading", { name: "Отсканируйте товар" }).waitFor();
  assert.equal(await page.getByText("Сканер", { exact: true }).count(), 0, "no demonstration scan bar");
  assert.deepEqual((await sentCommands(page)).slice(0, 2), [{ action: "start" }, { action: "language", language: "ru" }]);

  await page.getByRole("button", { name: "Нет штрих-кода" }).click();
  const finder = page.getByRole("dialog");
  await finder.getByText("Выберите товар или найдите его по названию").waitFor();
  await finder.getByPlaceholder("Поиск по названию").fill("хлеб");
  await finder.getByRole("button", { name: /Хлеб пшеничный/ }).click();
  await page.locator(".line").filter({ hasText: "Хлеб пшеничный" }).waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0, "the finder closes on a pick");

  const pay = page.locator("button.pay").first();
  await assert.doesNotReject(pay.waitFor());
  await page.waitForFunction(() => !document.querySelector("button.pay").disabled);
  await pay.click();
  const bagOffer = page.getByRole("heading", { name: "Нужен пакет?" });
  if (await bagOffer.count()) await page.getByRole("button", { name: "Без пакета" }).click();

  await page.getByRole("heading", { name: "Спасибо за покупку!" }).waitFor({ timeout: 30000 });
  await page.getByText("Кассовый чек", { exact: false }).first().waitFor();
  await page.getByRole("button", { name: "Готово" }).click();
  await page.getByRole("button", { name: "Русский ›" }).waitFor();

  const outside = requests.filter((u) => !u.startsWith(lane.url + "/") && !u.startsWith("ws://127.0.0.1:" + lane.port + "/") && !u.startsWith("data:"));
  assert.deepEqual(outside, [], "the page asks nothing from outside the lane");
  noConsoleErrors(assert, errors);
});
