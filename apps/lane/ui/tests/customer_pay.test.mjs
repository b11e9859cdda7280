// The payment screen against the real lane server and service: the lane fixture's simulated
// terminal stops at each stage of the payment until the test lets it go on, so every stage the
// lane reports is seen on the screen as the customer sees it; and a register that refuses the
// first sale keeps a paid basket on the screen's last stage until the receipt is registered.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { customerFixture, shot } from "./customer.mjs";
import { noConsoleErrors, openBrowser, recordCommands, sentCommands, startLane } from "./harness.mjs";

// A customer picks milk through the finder and presses the first pay button, taking no bag.
async function payForMilk(page, url) {
  await page.goto(url + "/");
  await page.getByRole("button", { name: "Русский ›" }).click();
  await page.locator("button.find").click();
  await page.getByRole("dialog").getByRole("button", { name: /Молоко/ }).first().click();
  await page.locator(".line").first().waitFor();
  await page.waitForFunction(() => !document.querySelector("button.pay").disabled);
  const total = (await page.locator(".basket-side .total").textContent()).trim();
  await page.locator("button.pay").first().click();
  await page.locator("button.bag-confirm, .paying").first().waitFor();
  if (await page.locator("button.bag-confirm").count()) await page.locator("button.bag-confirm").click();
  return total;
}

// What the payment screen shows: heading, line, lit marks of three, the total.
async function shown(page) {
  return {
    heading: (await page.locator(".pay-heading").textContent()).trim(),
    line: (await page.locator(".pay-line").textContent()).trim(),
    marks: await page.locator(".step").count(),
    lit: await page.locator(".step.lit").count(),
    total: (await page.locator(".pay-total").textContent()).trim(),
    payButtons: await page.locator("button.pay").count(),
  };
}

test("the payment stages and their step marks, as the terminal reports them", async (t) => {
  const lane = await startLane(t, [], { program: customerFixture(), env: { LANE_HOLD_STAGES: "1" } });
  const { page, errors } = await openBrowser(t);
  await recordCommands(page);
  const total = await payForMilk(page, lane.url);

  // Each stage: what the screen shows and how many marks are lit, then the file that lets the
  // terminal go on.
  const stages = [
    ["dialling", "Соединяюсь с терминалом", "Одну секунду", 1],
    ["waiting", "Оплатите на терминале", "Приложите карту или отсканируйте QR", 2],
    ["approving", "Банк подтверждает", "Не забирайте карту", 3],
  ];
  for (const [stage, heading, line, lit] of stages) {
    await page.getByRole("heading", { name: heading }).waitFor({ timeout: 15000 });
    assert.deepEqual(await shown(page), { heading, line, marks: 3, lit, total, payButtons: 0 }, stage);
    await shot(page, `36-pay-${stage}.png`);
    await writeFile(join(lane.dir, `pass-${stage}`), "");
  }
  await page.getByRole("heading", { name: "Спасибо за покупку!" }).waitFor({ timeout: 15000 });
  assert.equal((await page.locator(".paid").textContent()).trim(), `Оплачено · ${total}`);
  assert.equal((await sentCommands(page)).filter((c) => c.action === "pay").length, 1, "one pay command");
  noConsoleErrors(assert, errors);
});

test("a paid basket whose receipt the register refused stays on the last stage until it is registered", async (t) => {
  const program = process.env.LANE_RECEIPT_FAULT_PROGRAM;
  assert.ok(program, "LANE_RECEIPT_FAULT_PROGRAM names the lane whose register refuses its first sale");
  const lane = await startLane(t, [], { program });
  const { page, context, errors } = await openBrowser(t);
  await recordCommands(page);
  const total = await payForMilk(page, lane.url);
  await page.getByRole("heading", { name: "Оплата прошла" }).waitFor({ timeout: 15000 });
  const heading = "Оплата прошла";
  assert.deepEqual(await shown(page), { heading, line: "Оформляю фискальный чек", marks: 3, lit: 3, total, payButtons: 0 });
  await shot(page, "36-pay-fiscalizing.png");

  // The attendant's retry (from another socket: the customer's page never sends it) registers it.
  const other = await context.newPage();
  await other.goto(lane.url + "/healthz");
  await other.evaluate(
    (url) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        ws.onopen = () => {
          ws.send(JSON.stringify({ action: "retryFiscal" }));
          resolve();
        };
        ws.onerror = () => reject(new Error("the socket did not open"));
      }),
    `ws://127.0.0.1:${lane.port}/ws`,
  );
  await page.getByRole("heading", { name: "Спасибо за покупку!" }).waitFor({ timeout: 15000 });
  assert.equal(await page.locator(".slip img.qr").count(), 1);
  assert.equal((await sentCommands(page)).some((c) => c.action === "retryFiscal"), false);
  noConsoleErrors(assert, errors);
});
