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
    await page.evaluate(() => {
      for (const key of [..."4600682000181", "Enter"]) window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    });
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

test("a code scanned after a touch on a line's button does not press that button again", async (t) => {
  const lane = await startLane(t);
  const { page, errors } = await openBrowser(t, { hasTouch: true });
  await recordCommands(page);
  await page.goto(lane.url + "/");
  await page.getByRole("button", { name: "Русский ›" }).tap();
  await pick(page, /Молоко/);
  const milk = page.locator(".line").filter({ hasText: "Молоко" });
  const qty = async () => (await milk.locator(".line-qty").textContent()).split(" · ")[0];
  // The button touched, and the milk's quantity once it has answered.
  const cases = [
    ["Больше", "2"],
    ["Меньше", "1"],
  ];
  const bread = page.locator(".line").filter({ hasText: "Хлеб пшеничный" });
  for (const [i, [button, after]] of cases.entries()) {
    await milk.getByRole("button", { name: button }).tap();
    await page.waitForFunction((q) => document.querySelector(".line .line-qty").textContent.startsWith(q + " ·"), after);
    const before = (await sentCommands(page)).length;
    // A keyboard-wedge scanner types into whatever has the focus: the button just touched. Its
    // keys are real ones here, since only those press a focused button.
    await page.keyboard.type("4006381333900");
    await page.keyboard.press("Enter");
    await page.waitForFunction((n) => window.__sent.length > n, before);
    await bread.locator(".line-qty").filter({ hasText: new RegExp(`^${i + 1} ·`) }).waitFor();
    assert.deepEqual((await sentCommands(page)).slice(before), [{ action: "scan", code: "4006381333900", symbology: "ean13" }], button);
    assert.equal(await qty(), after, `the milk after ${button}`);
  }
  noConsoleErrors(assert, errors);
});

test("the finder shows the lane's own picker: loading, every entry with its price, and by-weight ones per kilogram", async (t) => {
  const lane = await startLane(t);
  const groups = await (await fetch(lane.url + "/api/picker?lang=kk")).json();
  const entries = groups.flatMap((g) => g.entries);
  assert.ok(entries.length > 0 && entries.length <= 20, "the sample shop's picker fits on one page");
  const { page, errors } = await openBrowser(t);
  await page.goto(lane.url + "/");
  await page.getByRole("button", { name: "Қазақша ›" }).click();
  // The lane's answer is held back until the loading text has been seen.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/api/picker?**", async (route) => {
    await held;
    await route.continue();
  });
  await page.getByRole("button", { name: "Штрих-код жоқ" }).click();
  const finder = page.getByRole("dialog");
  await finder.getByText("Загружаю товары…").waitFor();
  release();
  await finder.locator(".tile").first().waitFor();
  assert.equal(await finder.getByText("Загружаю товары…").count(), 0);
  assert.deepEqual(await finder.locator(".tile-name").allTextContents(), entries.map((e) => e.name));
  const prices = (await finder.locator(".tile-price").allTextContents()).map((p) => p.trim());
  const want = entries.map((e) => `${e.price} ₸${e.wasPrice ? `${e.wasPrice} ₸` : ""}${e.byWeight || e.unit === "kg" ? " / кг" : ""}`);
  assert.deepEqual(prices, want);
  assert.ok(want.some((p) => p.endsWith(" / кг")), "the sample shop sells something by weight");
  assert.equal(await finder.getByText("Листайте ниже", { exact: false }).count(), 0);
  noConsoleErrors(assert, errors);
});

test("the welcome, basket and receipt screens stand side by side in landscape and stack in portrait", async (t) => {
  const lane = await startLane(t);
  // Each screen's two parts: the main one and the one beside it (or below it in portrait).
  const parts = { welcome: [".welcome-main", ".guide"], basket: [".basket-main", ".basket-side"], receipt: [".receipt-left", ".slip"] };
  for (const [viewport, portrait] of [[{ width: 1280, height: 800 }, false], [{ width: 1080, height: 1920 }, true]]) {
    const { page, errors } = await openBrowser(t, { viewport });
    const placed = async (screen) => {
      const [a, b] = await Promise.all(parts[screen].map((sel) => page.locator(sel).boundingBox()));
      const label = `${screen} at ${viewport.width}×${viewport.height}`;
      if (portrait) {
        assert.ok(b.y >= a.y + a.height - 1, `${label}: the second part lies below`);
        assert.ok(Math.abs(a.width - b.width) <= 1, `${label}: both take the width`);
      } else {
        assert.ok(b.x >= a.x + a.width - 1, `${label}: the second part lies beside`);
        assert.ok(Math.abs(a.y - b.y) <= 1, `${label}: side by side`);
      }
      return { a, b };
    };
    await page.goto(lane.url + "/");
    await page.getByRole("button", { name: "Русский ›" }).waitFor();
    await placed("welcome");
    await page.getByRole("button", { name: "Русский ›" }).click();
    await pick(page, /Молоко/);
    await page.locator(".line").first().waitFor();
    const basket = await placed("basket");
    if (!portrait) {
      assert.ok(basket.b.width >= 330, "the side panel keeps at least 330 px");
      assert.ok(basket.a.width > basket.b.width * 2, "the list takes the larger part");
    }
    await page.waitForFunction(() => !document.querySelector("button.pay").disabled);
    await page.locator("button.pay").first().click();
    await page.locator("button.bag-confirm").click();
    await page.locator(".receipt-screen .slip").waitFor({ timeout: 30000 });
    await placed("receipt");
    await page.getByRole("button", { name: "Готово" }).click();
    await page.getByRole("button", { name: "Русский ›" }).waitFor();
    noConsoleErrors(assert, errors);
  }
});
