// The customer page against the real lane program on its simulators: the closed screen of a
// lane started outside its working hours, and the weighing keypad of a shop that lets customers
// type weights.
import assert from "node:assert/strict";
import { test } from "node:test";
import { saveSettings, shot } from "./customer.mjs";
import { noConsoleErrors, openBrowser, recordCommands, sentCommands, startLane } from "./harness.mjs";

test("a lane started outside its hours shows the closed screen with its opening time", async (t) => {
  // The sample shop opens at 08:00 and closes at 22:00.
  for (const at of ["03:00", "22:30"]) {
    const lane = await startLane(t, ["-at", at]);
    const { page, errors } = await openBrowser(t);
    await recordCommands(page);
    const frames = [];
    page.on("websocket", (ws) => ws.on("framereceived", (f) => frames.push(JSON.parse(f.payload))));
    await page.goto(lane.url + "/");
    const closed = page.locator(".unavailable");
    await closed.getByRole("heading", { name: "Касса закрыта" }).waitFor();
    assert.equal((await closed.locator(".opens").textContent()).trim(), "Откроется в 08:00", at);
    assert.equal((await closed.locator(".store").textContent()).trim(), "Магазин", at);
    assert.equal(await page.locator("button.lang").count(), 0, "no language to choose while closed");
    await shot(page, `36-closed-${at.replace(":", "")}.png`);
    // A scanner's code is the lane's to refuse: the screen stays closed and no basket starts.
    await page.keyboard.type("4600682000181");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__sent.some((c) => c.action === "scan"));
    for (let i = 0; i < 100 && !frames.some((f) => f.error); i++) await page.waitForTimeout(50);
    assert.ok(frames.some((f) => f.error), "the lane refused the scan");
    const last = frames.filter((f) => f.snapshot).at(-1).snapshot;
    assert.equal(last.closed, true);
    assert.equal(last.transactionId, undefined, at);
    assert.equal(await closed.getByRole("heading", { name: "Касса закрыта" }).count(), 1);
    noConsoleErrors(assert, errors);
    await lane.stop();
  }
});

async function pick(page, name) {
  await page.locator("button.find").click();
  await page.getByRole("dialog").getByRole("button", { name }).first().click();
}

test("the weighing keypad on a lane where customers type weights", async (t) => {
  const lane = await startLane(t);
  const { page, context, errors } = await openBrowser(t);
  await saveSettings(context, lane, { manualWeight: "customer" });
  await recordCommands(page);
  await page.goto(lane.url + "/");
  await page.getByRole("button", { name: "Русский ›" }).click();

  // A by-weight pick opens the keypad by itself, for the line it added.
  await pick(page, /Сыр \(весовой\)/);
  const panel = page.getByRole("dialog");
  await panel.getByRole("heading", { name: "Введите вес" }).waitFor();
  assert.equal((await panel.locator(".weigh-name").textContent()).trim(), "Сыр (весовой)");
  const readout = panel.locator(".weigh-readout");
  const ok = panel.getByRole("button", { name: "✓" });
  assert.equal((await readout.textContent()).trim(), "0 г");
  assert.equal(await ok.isDisabled(), true);
  for (const k of ["0", "2", "5", "0"]) await panel.getByRole("button", { name: k, exact: true }).click();
  assert.equal((await readout.textContent()).trim(), "250 г");
  await shot(page, "36-weigh.png");
  await ok.click();
  await panel.waitFor({ state: "detached" });
  const cheese = page.locator(".line").filter({ hasText: "Сыр (весовой)" });
  await cheese.locator(".line-total").filter({ hasText: /^800\.00 ₸$/ }).waitFor();
  assert.equal((await cheese.locator(".line-qty").textContent()).trim(), "0.25 · 3200.00 ₸");
  assert.equal(await cheese.getByRole("button", { name: "Больше" }).count(), 0, "a weighed line has no ±");

  // "Вес" weighs the line again; the close button sends nothing.
  await cheese.getByRole("button", { name: "Вес" }).click();
  for (const k of ["1", "2", "0", "0"]) await panel.getByRole("button", { name: k, exact: true }).click();
  await panel.getByRole("button", { name: "⌫" }).click();
  assert.equal((await readout.textContent()).trim(), "120 г");
  await panel.getByRole("button", { name: "Отмена" }).click();
  await panel.waitFor({ state: "detached" });
  await cheese.getByRole("button", { name: "Вес" }).click();
  assert.equal((await readout.textContent()).trim(), "0 г", "the keypad starts empty each time");
  for (const k of ["1", "2", "0", "0"]) await panel.getByRole("button", { name: k, exact: true }).click();
  await panel.getByRole("button", { name: "✓" }).click();
  await cheese.locator(".line-total").filter({ hasText: /^3840\.00 ₸$/ }).waitFor();
  await page.locator(".basket-side .total").filter({ hasText: /^3840\.00 ₸$/ }).waitFor();

  // A counted pick opens nothing.
  await pick(page, /Молоко/);
  await page.locator(".line").filter({ hasText: "Молоко" }).waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0);

  const sent = (await sentCommands(page)).filter((c) => c.action === "setQty");
  assert.deepEqual(sent, [
    { action: "setQty", lineId: 1, grams: 250 },
    { action: "setQty", lineId: 1, grams: 1200 },
  ]);
  noConsoleErrors(assert, errors);
});

test("no keypad where only an attendant may weigh", async (t) => {
  const lane = await startLane(t);
  const { page, errors } = await openBrowser(t);
  await page.goto(lane.url + "/");
  await page.getByRole("button", { name: "Русский ›" }).click();
  await pick(page, /Сыр \(весовой\)/);
  const cheese = page.locator(".line").filter({ hasText: "Сыр (весовой)" });
  await cheese.locator(".tag").filter({ hasText: "Нужна этикетка со скалы" }).waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0, "the keypad does not open");
  assert.equal(await cheese.getByRole("button", { name: "Вес" }).count(), 0);
  noConsoleErrors(assert, errors);
});
