// The attendant console against the real lane program on its simulators: sign-in, the request
// cards and the commands they send, the basket's weight, suspend and void, the offline and
// stuck-receipt cards, repainting in place, reconnection and an ended session. The customer's
// side is driven on the kiosk socket from a page of its own.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { stat } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { noConsoleErrors, openBrowser, recordCommands, sentCommands, startLane } from "./harness.mjs";

const PIN = { attendant: process.env.LANE_ATTENDANT_PIN, manager: process.env.LANE_MANAGER_PIN };
// A clock inside the sample rules' sale windows, so that the restricted articles need only an age check.
const AT = ["-at", "14:00"];

// The sample articles' barcodes: the GS1 check digit after the body.
function ean13(body) {
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(body[i]) * (i % 2 ? 3 : 1);
  return body + ((10 - (sum % 10)) % 10);
}
const ENERGY = ean13("460070155667");
const VODKA = ean13("487020439123");
const BEER = "4006381333931";
const BREAD = ean13("400638133390");

// What a signed-out page and the refusals of sign-in leave in the console: the lane answers them
// with their statuses, which the browser reports.
const REFUSED = [/^401 for .*\/api\/session$/, /^40[19] for .*\/api\/login$/, /^429 for .*\/api\/login$/, /status of 4(01|29)/];

// Starts program (the lane program when none) as the harness starts the lane program: the
// harness takes the program from LANE_PROGRAM when it starts, and keeps it for restarts.
async function startWith(t, program, args) {
  const lane = process.env.LANE_PROGRAM;
  if (program) process.env.LANE_PROGRAM = program;
  try {
    return await startLane(t, args);
  } finally {
    process.env.LANE_PROGRAM = lane;
  }
}

// The sign-in codes of the lane's staff, from its own listing.
async function staffCodes(lane) {
  const { stdout } = await promisify(execFile)(process.env.LANE_PROGRAM, ["-staff", "-dir", lane.dir]);
  const code = (role) => new RegExp(`^([A-Z0-9]{6})\\s.*\\s${role}\\s*$`, "m").exec(stdout)?.[1];
  const codes = { attendant: code("сотрудник"), manager: code("менеджер") };
  assert.ok(codes.attendant && codes.manager, `the staff listing names both members:\n${stdout}`);
  return codes;
}

async function pressPin(page, pin) {
  for (const digit of pin) await page.locator(".signin .keypad").getByRole("button", { name: digit, exact: true }).click();
}

async function signIn(page, code, pin) {
  await page.getByLabel("Код сотрудника").fill(code);
  await pressPin(page, pin);
  await page.getByRole("button", { name: "Войти" }).click();
  await page.locator(".console .bar").waitFor();
}

// A lane and its console in a fresh browser, signed in as role unless signIn is false.
// before(page) runs before the console is loaded.
async function openConsole(t, { args = [], program, role = "attendant", signedIn = true, before } = {}) {
  const lane = await startWith(t, program, [...AT, ...args]);
  const codes = await staffCodes(lane);
  const b = await openBrowser(t);
  await recordCommands(b.page);
  if (before) await before(b.page);
  await b.page.goto(lane.url + "/attendant");
  await b.page.locator(".signin").waitFor();
  if (signedIn) {
    await signIn(b.page, codes[role], PIN[role]);
    await b.page.locator(`[data-key^="lane:"]`).waitFor();
  }
  return { lane, codes, ...b };
}

// The customer's side: a socket on /ws from a page of the lane's own origin.
async function openKiosk(browser, lane) {
  const page = await browser.newPage();
  await page.goto(lane.url + "/healthz");
  await page.evaluate(
    (url) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        window.__kiosk = { ws, last: null };
        ws.onmessage = (e) => (window.__kiosk.last = JSON.parse(e.data).snapshot);
        ws.onopen = resolve;
        ws.onerror = () => reject(new Error("the kiosk socket did not open"));
      }),
    `ws://127.0.0.1:${lane.port}/ws`,
  );
  const snapshot = () => page.evaluate(() => window.__kiosk.last);
  const kiosk = {
    send: (command) => page.evaluate((c) => window.__kiosk.ws.send(JSON.stringify(c)), command),
    snapshot,
    // Waits until the customer document satisfies ok, and gives it.
    async until(ok, what) {
      for (let i = 0; i < 400; i++) {
        const s = await snapshot();
        if (s && ok(s)) return s;
        await new Promise((r) => setTimeout(r, 50));
      }
      assert.fail(`the kiosk never saw: ${what}\n${JSON.stringify(await snapshot())}`);
    },
  };
  // The lane opens its fiscal shift as it opens for business, which may end just after it is
  // ready: a transaction is started once the lane may sell.
  await kiosk.until((s) => s.shiftOpen && s.online, "the lane open for business");
  await kiosk.send({ action: "start" });
  await kiosk.until((s) => s.phase === "scanning", "a transaction");
  return kiosk;
}

// Scans code at the kiosk and gives the new line's id.
async function scan(kiosk, code) {
  const before = (await kiosk.snapshot()).lines?.length || 0;
  await kiosk.send({ action: "scan", code });
  const s = await kiosk.until((s) => (s.lines?.length || 0) > before, `a line for ${code}`);
  return s.lines[s.lines.length - 1].id;
}

// The console's commands other than none, from the page's own socket.
const commands = async (page) => (await sentCommands(page)).filter((c) => c && c.action);

const card = (page, kind, lineId = 0) => page.locator(`[data-key="req:${kind}:${lineId}"]`);

// Marks a node so that it can be told apart from a new one built in its place.
async function mark(locator) {
  await locator.evaluate((n) => (n.__kept = true));
}
const kept = (locator) => locator.evaluate((n) => n.__kept === true);

function screenshotPath(lane, name) {
  return join(process.env.LANE_SCREENSHOTS || lane.dir, name);
}

test("sign-in: the code field, the PIN pad, the go key and Enter, the refusals and the lock-out", async (t) => {
  const { lane, codes, page, errors } = await openConsole(t, { signedIn: false });
  assert.equal(await page.title(), "Консоль сотрудника");
  assert.equal(await page.locator("html").getAttribute("lang"), "ru");
  assert.equal(await page.locator("body").getAttribute("data-surface"), "console");
  await page.getByText("Здесь подтверждают возраст покупателя, отвечают на вызовы и снимают товары, которые касса продать не может. Каждое решение записывается на ваше имя.").waitFor();
  const shot = screenshotPath(lane, "attendant-signin.png");
  await page.screenshot({ path: shot });
  assert.ok((await stat(shot)).size > 10000, "a screenshot was taken");

  const code = page.getByLabel("Код сотрудника");
  const go = page.getByRole("button", { name: "Войти" });
  const dots = page.locator(".pin-dot");
  const lit = page.locator(".pin-dot.on");
  // Upper case, only A to Z and 0 to 9, and the seventh character refused.
  await code.pressSequentially("ab-c12d9");
  assert.equal(await code.inputValue(), "ABC12D");
  assert.equal(await dots.count(), 4);
  assert.equal(await lit.count(), 0);
  // At most eight digits; back takes one away.
  await pressPin(page, "1234567890");
  assert.equal(await lit.count(), 8);
  await page.getByRole("button", { name: "Стереть" }).click();
  assert.deepEqual([await dots.count(), await lit.count()], [7, 7]);
  assert.equal(await go.isEnabled(), true);

  // A five-character code keeps the go key off, but Enter still signs in, and is refused.
  await code.fill("ABC12");
  assert.equal(await go.isEnabled(), false);
  await code.press("Enter");
  await page.getByText("Неверный PIN", { exact: true }).waitFor();
  assert.equal(await lit.count(), 0, "a refusal clears the PIN");
  // A key pressed clears the error; physical digits outside the field work like the pad.
  await page.locator(".signin-intro").click();
  await page.keyboard.type("12");
  assert.equal(await page.getByText("Неверный PIN").count(), 0);
  assert.equal(await lit.count(), 2);
  await page.keyboard.press("Backspace");
  assert.equal(await lit.count(), 1);

  // A request that never reaches the lane.
  await page.route("**/api/login", (route) => route.abort());
  await page.keyboard.type("234");
  await page.keyboard.press("Enter");
  await page.getByText("Нет связи с кассой", { exact: true }).waitFor();
  await page.unroute("**/api/login");
  // A request the lane never answers fails the same way, after its time limit of 10 s.
  await page.route("**/api/login", () => {});
  await pressPin(page, "1234");
  await page.keyboard.press("Enter");
  await page.getByText("Нет связи с кассой", { exact: true }).waitFor({ state: "detached" });
  await page.getByText("Нет связи с кассой", { exact: true }).waitFor({ timeout: 20000 });
  await page.unrouteAll({ behavior: "ignoreErrors" });

  // Enter in the code field with the right code and PIN signs in; signing out comes back here.
  await code.fill(codes.attendant.toLowerCase());
  assert.equal(await code.inputValue(), codes.attendant);
  await page.getByRole("button", { name: "Стереть" }).click();
  for (let i = 0; i < 8; i++) await page.getByRole("button", { name: "Стереть" }).click();
  await pressPin(page, PIN.attendant);
  await code.press("Enter");
  await page.locator(`[data-key^="lane:"]`).waitFor();
  await page.getByText("Дана Жұмабаева · сотрудник").waitFor();
  assert.equal(await page.getByRole("link", { name: "Управление" }).count(), 0, "only a manager sees the manager's link");
  assert.equal(await page.getByRole("button", { name: "К кассе" }).count(), 0);
  await page.getByRole("button", { name: "Выйти" }).click();
  await page.locator(".signin").waitFor();
  assert.equal(new URL(page.url()).pathname, "/attendant");
  assert.equal(await code.inputValue(), "");

  // Five bad PINs lock the console out; then even the right PIN is refused with the lock-out text.
  await code.fill(codes.attendant);
  for (let i = 1; i <= 4; i++) {
    await pressPin(page, "0000");
    await go.click();
    await page.getByText("Неверный PIN", { exact: true }).waitFor();
  }
  await pressPin(page, PIN.attendant);
  await go.click();
  await page.locator(".console .bar").waitFor();
  // A success clears the count, so five more bad ones are needed.
  await page.getByRole("button", { name: "Выйти" }).click();
  await code.fill(codes.attendant);
  for (let i = 1; i <= 5; i++) {
    await pressPin(page, "9999");
    await go.click();
    await page.getByText("Неверный PIN", { exact: true }).waitFor();
  }
  await pressPin(page, PIN.attendant);
  await go.click();
  await page.getByText("Слишком много попыток. Консоль заблокирована на 5 минут.", { exact: true }).waitFor();
  assert.equal(await page.locator(".console").count(), 0);
  noConsoleErrors(assert, errors, [...REFUSED, /ERR_FAILED/]);
});

test("age checks: two cards, a refusal with its reason removes the line, the approval clears the block", async (t) => {
  const { lane, page, errors, browser } = await openConsole(t);
  const kiosk = await openKiosk(browser, lane);
  await page.getByText("Ничего не ждёт").waitFor();
  const energy = await scan(kiosk, ENERGY);
  const vodka = await scan(kiosk, VODKA);
  const energyCard = card(page, "age_check", energy);
  const vodkaCard = card(page, "age_check", vodka);
  await energyCard.waitFor();
  await vodkaCard.waitFor();
  await mark(energyCard);
  assert.equal(await energyCard.getByRole("heading").textContent(), "Проверьте возраст покупателя");
  assert.equal((await energyCard.locator(".age").innerText()).replace(/\s+/g, " "), "21+ проверить");
  await energyCard.getByText("Энергетик 0.5 л").waitFor();
  await energyCard.getByText("Энергетические напитки").waitFor();
  await energyCard
    .getByText(
      "Попросите удостоверение личности. Товар можно продать только с 21 лет. Если документа нет или возраст меньше — нажмите «Не подтверждаю», товар уберётся из корзины, а покупатель получит объяснение.",
      { exact: true },
    )
    .waitFor();
  assert.equal(await page.locator(".bar .badge").textContent(), "2");

  // The refusal dialog: the article, its heading, the four reasons with the first chosen.
  await vodkaCard.getByRole("button", { name: "Не подтверждаю" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Отказ в продаже" }).waitFor();
  await dialog.getByText("Водка 40% 0.5 л").waitFor();
  await dialog.getByText("Выберите причину — она попадёт в журнал вместе с вашим именем.").waitFor();
  const reasons = dialog.getByRole("radio");
  assert.deepEqual(await reasons.allTextContents(), ["Нет документа", "Возраст меньше требуемого", "Документ вызывает сомнения", "Покупатель отказался показать"]);
  assert.equal(await reasons.first().getAttribute("aria-checked"), "true");
  await dialog.getByRole("radio", { name: "Возраст меньше требуемого" }).click();
  assert.equal(await dialog.getByRole("radio", { name: "Возраст меньше требуемого" }).getAttribute("aria-checked"), "true");
  await dialog.getByRole("button", { name: "Подтвердить отказ" }).click();
  await dialog.waitFor({ state: "detached" });
  await kiosk.until((s) => !s.lines.some((l) => l.id === vodka), "the refused line removed");
  await vodkaCard.waitFor({ state: "detached" });
  assert.equal(await kept(energyCard), true, "the other card stays the same node");

  await energyCard.getByRole("button", { name: "Документ проверен" }).click();
  await energyCard.waitFor({ state: "detached" });
  const s = await kiosk.until((s) => s.lines.some((l) => l.id === energy && l.ageApproved && !(l.blocks || []).length), "the age block cleared");
  assert.equal(s.lines.length, 1);
  await page.getByText("Ничего не ждёт").waitFor();
  await page.locator("summary").click();
  await page.locator(`.row[data-line="${energy}"]`).getByText("возраст", { exact: true }).waitFor();
  assert.deepEqual(await commands(page), [
    { action: "refuseAge", lineId: vodka, reason: "Возраст меньше требуемого" },
    { action: "approveAge", lineId: energy },
  ]);
  noConsoleErrors(assert, errors, REFUSED);
});

test("a package without its marking code, a removal, and a customer call; three requests on one lane", async (t) => {
  const { lane, page, errors, browser } = await openConsole(t);
  const kiosk = await openKiosk(browser, lane);
  const first = await scan(kiosk, BEER);
  await kiosk.send({ action: "callAttendant", reason: "нужна помощь" });
  const call = card(page, "customer_call");
  const marking = card(page, "marking_override", first);
  await call.waitFor();
  await marking.waitFor();
  await card(page, "age_check", first).waitFor();
  assert.equal(await page.locator(".req").count(), 3);
  await call.getByText("Покупатель нажал кнопку вызова. Подойдите к кассе.", { exact: true }).waitFor();
  await call.locator(".waiting svg").waitFor();
  await marking.getByRole("heading", { name: "Проверьте маркировку на упаковке" }).waitFor();
  await marking
    .getByText("Посмотрите на упаковку. Если кода Data Matrix действительно нет — это остаток старой партии, продажа разрешена. Если код есть — попросите покупателя отсканировать его.", { exact: true })
    .waitFor();
  assert.equal(await page.locator(".lane .dot").getAttribute("class"), "dot warn");
  const shot = screenshotPath(lane, "attendant-requests.png");
  await page.screenshot({ path: shot, fullPage: true });
  assert.ok((await stat(shot)).size > 10000, "a screenshot was taken");

  // A removal: its own heading and reasons; "Назад" sends nothing.
  const second = await scan(kiosk, BEER);
  const secondMarking = card(page, "marking_override", second);
  await secondMarking.getByRole("button", { name: "Убрать товар" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Убрать товар" }).waitFor();
  assert.deepEqual(await dialog.getByRole("radio").allTextContents(), ["Код есть на упаковке", "Покупатель отказался", "Товар повреждён", "Другая причина"]);
  await dialog.getByRole("button", { name: "Назад" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await commands(page), []);
  await secondMarking.getByRole("button", { name: "Убрать товар" }).click();
  await dialog.getByRole("button", { name: "Подтвердить отказ" }).click();
  await kiosk.until((s) => !s.lines.some((l) => l.id === second), "the removed line gone");
  await secondMarking.waitFor({ state: "detached" });

  // The age check's card (which, unlike the call's, shows no running time) is left alone.
  const age = card(page, "age_check", first);
  await mark(age);
  await marking.getByRole("button", { name: "Кода на упаковке нет" }).click();
  await marking.waitFor({ state: "detached" });
  await kiosk.until((s) => !(s.lines[0].blocks || []).some((b) => b.code === "marking_required"), "the marking block cleared");
  assert.equal(await kept(age), true, "the age check's card stays the same node when another card goes");
  await call.getByRole("button", { name: "Подошёл, решено" }).click();
  await call.waitFor({ state: "detached" });
  await kiosk.until((s) => !s.attendantCalled, "the call answered");
  assert.deepEqual(await commands(page), [
    { action: "removeLine", lineId: second, reason: "Код есть на упаковке" },
    { action: "confirmUnmarked", lineId: first },
    { action: "answerCall" },
  ]);
  noConsoleErrors(assert, errors, REFUSED);
});

test("the basket: a weight typed for a weighed line, suspend, and void after the browser's confirmation", async (t) => {
  const { lane, page, errors, browser } = await openConsole(t);
  const kiosk = await openKiosk(browser, lane);
  await kiosk.send({ action: "addPLU", plu: "4011" });
  const s = await kiosk.until((s) => s.lines?.length === 1, "the bananas");
  const id = s.lines[0].id;
  await page.getByText("Корзина покупателя (1)").click();
  const row = page.locator(`.row[data-line="${id}"]`);
  await row.getByText("вес не задан").waitFor();
  await row.getByRole("button", { name: "ввести вес вручную" }).click();

  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Ввести вес вручную" }).waitFor();
  await dialog.getByText("Только для этикетки, которая не читается. Запишется на ваше имя.").waitFor();
  const readout = dialog.locator(".grams");
  const ok = dialog.getByRole("button", { name: "✓" });
  const key = (k) => dialog.locator(".keypad").getByRole("button", { name: k, exact: true }).click();
  assert.equal(await readout.textContent(), "0");
  assert.equal(await ok.isEnabled(), false);
  // Leading zeros are dropped and a seventh digit is refused.
  for (const k of "01234567") await key(k);
  assert.equal(await readout.textContent(), "123456");
  await dialog.getByRole("button", { name: "Стереть" }).click();
  await dialog.getByRole("button", { name: "Отмена" }).click();
  await dialog.waitFor({ state: "detached" });
  await row.getByRole("button", { name: "ввести вес вручную" }).click();
  assert.equal(await readout.textContent(), "0", "cancelling forgets the digits");
  for (const k of "1250") await key(k);
  await ok.click();
  await dialog.waitFor({ state: "detached" });
  await kiosk.until((s) => s.lines[0].weightSource === "attendant", "the typed weight");
  await row.getByText("вручную · attendant-1").waitFor();

  // Void asks first: dismissed, nothing is sent; accepted, the basket is voided.
  const asked = [];
  page.on("dialog", (d) => {
    asked.push(d.message());
    if (asked.length === 1) d.dismiss();
    else d.accept();
  });
  await page.getByRole("button", { name: "Отменить покупку" }).click();
  await page.getByRole("button", { name: "Отменить покупку" }).click();
  await kiosk.until((s) => s.phase === "voided" || s.phase === "idle", "the basket voided");
  assert.deepEqual(asked, ["Отменить всю покупку целиком?", "Отменить всю покупку целиком?"]);

  // A new basket is sent to a staffed lane.
  await kiosk.send({ action: "finish" });
  await kiosk.send({ action: "start" });
  await kiosk.until((s) => s.phase === "scanning" && !s.lines?.length, "a new transaction");
  await scan(kiosk, BREAD);
  await page.getByText("Корзина покупателя (1)").click();
  await page.getByRole("button", { name: "Отправить на обычную кассу" }).click();
  await kiosk.until((s) => s.phase === "suspended" || s.phase === "idle", "the basket suspended");
  assert.deepEqual(await commands(page), [
    { action: "setWeight", lineId: id, grams: 1250 },
    { action: "void", reason: "отменено сотрудником" },
    { action: "suspend", reason: "отправлено на кассу сотрудником" },
  ]);
  noConsoleErrors(assert, errors, REFUSED);
});

test("the offline card of a lane without its fiscal service, as a manager", async (t) => {
  const { page, errors } = await openConsole(t, { args: ["-demo-ofd-offline"], role: "manager" });
  const offline = card(page, "offline");
  await offline.waitFor();
  await offline.getByRole("heading", { name: "Касса не может выдать чек" }).waitFor();
  await offline
    .getByText("Нет связи с фискальной службой, поэтому чек выдать невозможно — касса остановила продажу. Проверьте сеть и передайте в поддержку. Покупателей направляйте на обычную кассу.", { exact: true })
    .waitFor();
  assert.equal(await offline.getAttribute("class"), "req urgent");
  assert.equal(await offline.getByRole("button").count(), 0);
  await page.locator(".lane .tag", { hasText: "нет связи" }).waitFor();
  assert.equal(await page.locator(".lane .dot").getAttribute("class"), "dot stop");
  await page.getByText("Ерлан Тұрсынов · менеджер").waitFor();
  assert.equal(await page.getByRole("link", { name: "Управление" }).getAttribute("href"), "/manager");
  noConsoleErrors(assert, errors, REFUSED);
});

test("a stuck receipt: the card with its amount and the retry that registers it; a normal payment shows no recovery note", async (t) => {
  const program = process.env.LANE_RECEIPT_FAULT_PROGRAM;
  assert.ok(program, "LANE_RECEIPT_FAULT_PROGRAM names the lane whose register refuses its first sale");
  const { lane, page, errors, browser } = await openConsole(t, { program });
  // Every recovery note the page ever draws is recorded.
  await page.evaluate(() => {
    window.__notes = [];
    new MutationObserver(() => {
      const note = document.querySelector(".recovery");
      if (note) window.__notes.push(note.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const kiosk = await openKiosk(browser, lane);
  await scan(kiosk, BREAD);
  await kiosk.send({ action: "pay", method: "card" });
  const stuck = card(page, "receipt_stuck");
  await stuck.waitFor();
  await stuck.getByRole("heading", { name: "Деньги списаны, чек не сформирован" }).waitFor();
  await stuck
    .getByText(
      "Деньги за покупку на 250.00 ₸ уже списаны, а чек ещё не вышел. Нажмите «Повторить формирование чека». Если чек так и не выходит — не отменяйте оплату на терминале: у Kaspi отмены в тот же день нет, деньги возвращают возвратом. Позовите менеджера.",
      { exact: true },
    )
    .waitFor();
  await page.locator(".lane .tag", { hasText: /^чек$/ }).waitFor();
  await stuck.getByRole("button", { name: "Повторить формирование чека" }).click();
  await stuck.waitFor({ state: "detached" });
  await kiosk.until((s) => s.phase === "complete" && s.receipt, "the receipt registered");

  // The next sale goes through the register at once.
  await kiosk.send({ action: "finish" });
  await kiosk.send({ action: "start" });
  await kiosk.until((s) => s.phase === "scanning" && !s.lines?.length, "a new transaction");
  await scan(kiosk, BREAD);
  await kiosk.send({ action: "pay", method: "card" });
  await kiosk.until((s) => s.phase === "complete" && s.receipt, "the second receipt");
  await page.locator(".lane .tag", { hasText: "завершена" }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__notes), [], "no payment reads as a stuck one");
  assert.deepEqual(await commands(page), [{ action: "retryFiscal" }]);
  noConsoleErrors(assert, errors, REFUSED);
});

test("a lane that restarts: the red bar, a reconnection 1500 ms after each close, and the sign-in its new run asks for", async (t) => {
  // The times of every socket the page makes and of their closes.
  const before = (page) =>
    page.addInitScript(() => {
      window.__sockets = [];
      const Original = window.WebSocket;
      window.WebSocket = class extends Original {
        constructor(...args) {
          super(...args);
          const entry = { made: performance.now(), closed: null };
          window.__sockets.push(entry);
          this.addEventListener("close", () => (entry.closed = performance.now()));
        }
      };
    });
  const { lane, codes, page, errors, browser } = await openConsole(t, { before });
  const kiosk = await openKiosk(browser, lane);
  await kiosk.send({ action: "callAttendant", reason: "" });
  const call = card(page, "customer_call");
  await call.waitFor();

  await lane.stop();
  await page.getByText("Связь с кассой потеряна. Кнопки не сработают, пока она не вернётся.", { exact: true }).waitFor();
  // A command pressed meanwhile is not sent, and the console says so.
  await call.getByRole("button", { name: "Подошёл, решено" }).click();
  await page.getByText("Нет связи с кассой — подтверждение не отправлено. Попробуйте снова, когда связь вернётся.", { exact: true }).waitFor();
  await page.waitForFunction(() => window.__sockets.length >= 2);
  await lane.restart();
  // The new run has no sessions: once the lane answers, the console is signed out.
  await page.locator(".signin").waitFor();
  const sockets = await page.evaluate(() => window.__sockets);
  assert.ok(sockets.length >= 3, JSON.stringify(sockets));
  for (let i = 1; i < sockets.length; i++) {
    const gap = sockets[i].made - sockets[i - 1].closed;
    assert.ok(gap >= 1450, `socket ${i} was made ${gap} ms after the previous one closed`);
  }
  assert.deepEqual(await commands(page), []);

  await signIn(page, codes.attendant, PIN.attendant);
  await page.getByText("Ничего не ждёт").waitFor();
  assert.equal(await page.locator(".offline-bar").count(), 0);
  noConsoleErrors(assert, errors, [...REFUSED, /WebSocket connection to .* failed/, /ERR_CONNECTION_REFUSED/]);
});

test("opened from the lane's screen: the on-screen keyboard, \"К кассе\", and signing out back to the lane", async (t) => {
  const { lane, codes, page, errors } = await openConsole(t, { signedIn: false });
  await page.evaluate(() => sessionStorage.setItem("orvel.fromLane", "1"));
  await page.reload();
  await page.getByLabel("Код сотрудника").click();
  const keyboard = page.getByRole("group", { name: "Экранная клавиатура" });
  await keyboard.waitFor();
  await page.getByLabel("Код сотрудника").fill(codes.manager);
  // The PIN keys are not under the keyboard, once it has risen.
  await page.waitForFunction(() => {
    const k = document.querySelector(".keyboard.up");
    return k && getComputedStyle(k).transform === "none";
  });
  const key = page.locator(".signin .keypad").getByRole("button", { name: PIN.manager[0], exact: true });
  const [keyBox, keyboardBox] = [await key.boundingBox(), await keyboard.boundingBox()];
  assert.ok(keyBox.y + keyBox.height <= keyboardBox.y, `a PIN key ends at ${keyBox.y + keyBox.height}, the keyboard starts at ${keyboardBox.y}`);
  await keyboard.getByRole("button", { name: "Готово" }).click();
  await keyboard.waitFor({ state: "hidden" });
  await pressPin(page, PIN.manager);
  await page.getByRole("button", { name: "Войти" }).click();
  await page.getByRole("button", { name: "К кассе" }).waitFor();
  await page.getByRole("button", { name: "Выйти" }).click();
  await page.waitForURL(lane.url + "/");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("orvel.fromLane")), null);
  const session = await page.evaluate(async () => (await fetch("/api/session")).status);
  assert.equal(session, 401, "signed out");
  noConsoleErrors(assert, errors, REFUSED);
});

test("a session ended from another page: the next command is refused, the socket closes and the console signs out", async (t) => {
  const { lane, page, context, errors, browser } = await openConsole(t);
  const kiosk = await openKiosk(browser, lane);
  await kiosk.send({ action: "callAttendant", reason: "" });
  const call = card(page, "customer_call");
  await call.waitFor();
  // The same cookie, signed out from another tab.
  const other = await context.newPage();
  await other.goto(lane.url + "/healthz");
  assert.equal(await other.evaluate(async () => (await fetch("/api/logout", { method: "POST" })).status), 200);
  await call.getByRole("button", { name: "Подошёл, решено" }).click();
  await page.locator(".signin").waitFor();
  const s = await kiosk.snapshot();
  assert.equal(s.attendantCalled, true, "the refused command did nothing");
  noConsoleErrors(assert, errors, [...REFUSED, /WebSocket connection to .* failed/]);
});

// The console's own rules over documents the simulators do not reach: the lane's page, its
// session and socket answered by the test.
const LANE = { laneId: "lane-7", phase: "scanning", shiftOpen: true, online: true, total: "1760.00", itemCount: 3, language: "ru", requests: [], lines: [] };

async function scriptedConsole(t) {
  const lane = await startLane(t, AT);
  const b = await openBrowser(t);
  const member = { id: "attendant-1", uid: "ABCDEF", name: "Дана Жұмабаева", role: "attendant", kiosk: false };
  await b.page.route("**/api/session", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(member) }));
  let socket = null;
  let ready;
  const opened = new Promise((r) => (ready = r));
  await b.page.routeWebSocket(/\/ws\/attendant$/, (ws) => {
    socket = ws;
    ready();
  });
  await b.page.goto(lane.url + "/attendant");
  await opened;
  // Counts the page's repaints.
  await b.page.evaluate(() => {
    window.__paints = 0;
    const original = window.paint;
    window.paint = (...args) => {
      window.__paints++;
      return original(...args);
    };
  });
  const frame = (lanes, extra = {}) => JSON.stringify({ type: "attendant", attendant: { now: "14:00", pending: 0, lanes, ...extra.attendant }, ...extra.envelope }) + "\n";
  const show = async (partial, extra) => {
    const text = frame([{ ...LANE, ...partial }], extra);
    socket.send(text);
    return text;
  };
  return { ...b, lane, show, send: (text) => socket.send(text) };
}

test("every request kind's card: title, instruction, detail and buttons", async (t) => {
  const { page, errors, show } = await scriptedConsole(t);
  const cases = [
    { r: { kind: "age_check", lineId: 2, item: "Водка 40% 0.5 л", canApprove: true, canDeny: true }, title: "Проверьте возраст покупателя", text: "Попросите удостоверение личности. Товар можно продать только с 21 лет. Если документа нет или возраст меньше — нажмите «Не подтверждаю», товар уберётся из корзины, а покупатель получит объяснение.", buttons: ["Документ проверен", "Не подтверждаю"], age: null },
    { r: { kind: "age_check", lineId: 3, item: "Пиво", minAge: 18, detail: "age 18", canDeny: true }, title: "Проверьте возраст покупателя", text: "Попросите удостоверение личности. Товар можно продать только с 18 лет. Если документа нет или возраст меньше — нажмите «Не подтверждаю», товар уберётся из корзины, а покупатель получит объяснение.", buttons: ["Документ проверен", "Не подтверждаю"], age: "18+" },
    { r: { kind: "price_alert", lineId: 4, item: "Сигареты", canDeny: true, urgent: true, detail: "mrp" }, title: "Ошибка в цене", text: "Цена в прайсе выше максимальной розничной цены из кода маркировки. Продавать нельзя: уберите товар и передайте менеджеру, чтобы он исправил прайс.", buttons: ["Убрать товар из корзины"], urgent: true },
    { r: { kind: "duplicate_label", lineId: 5, item: "Сыр", canDeny: true, detail: "label 22 is on both" }, title: "Одна этикетка отсканирована дважды", text: "Одна и та же весовая этикетка в корзине дважды. Это может быть честно — две одинаковые упаковки печатаются с одинаковым весом, — а может быть одна этикетка на два товара. Посмотрите в корзину и уберите лишнее, если оно есть.", buttons: ["Убрать товар из корзины"] },
    { r: { kind: "offline", urgent: true, waiting: "3 мин", detail: "down" }, title: "Касса не может выдать чек", text: "Нет связи с фискальной службой, поэтому чек выдать невозможно — касса остановила продажу. Проверьте сеть и передайте в поддержку. Покупателей направляйте на обычную кассу.", buttons: [], urgent: true, waiting: "3 мин" },
    { r: { kind: "receipt_stuck", urgent: true }, title: "Деньги списаны, чек не сформирован", text: "Деньги за покупку уже списаны, а чек ещё не вышел. Нажмите «Повторить формирование чека». Если чек так и не выходит — не отменяйте оплату на терминале: у Kaspi отмены в тот же день нет, деньги возвращают возвратом. Позовите менеджера.", buttons: ["Повторить формирование чека"], urgent: true },
    { r: { kind: "payment_unknown", amount: "1760.00", urgent: true }, title: "Неизвестно, прошла ли оплата", text: "Касса отправила оплату на 1760.00 ₸ и не получила ответа. Прошла она или нет — пока неизвестно. Посмотрите на экран терминала: если оплата прошла, позовите менеджера и не возвращайте деньги до проверки; если нет — покупатель может оплатить заново. Ничего не возвращайте наугад.", buttons: [], urgent: true },
    { r: { kind: "closed", until: "08:30", detail: "outside working hours" }, title: "Касса закрыта", text: "Касса вне часов работы, откроется в 08:30. Делать ничего не нужно.", buttons: [] },
    { r: { kind: "closed" }, title: "Касса закрыта", text: "Касса вне часов работы. Делать ничего не нужно.", buttons: [] },
    { r: { kind: "blocked", lineId: 6, item: "Сигареты", detail: "needs a marking code", canDeny: false }, title: "Продажа невозможна", text: "Этот товар сейчас продать нельзя, и подтвердить продажу не может никто — ни вы, ни менеджер. Объясните покупателю и уберите товар из корзины.", detail: "needs a marking code", buttons: [] },
    { r: { kind: "something_new", lineId: 7, item: "Товар", detail: "a new rule", canDeny: true }, title: "Продажа невозможна", text: "Этот товар сейчас продать нельзя, и подтвердить продажу не может никто — ни вы, ни менеджер. Объясните покупателю и уберите товар из корзины.", detail: "a new rule", buttons: ["Убрать товар из корзины"] },
    { r: { kind: "marking_override", lineId: 8, item: "Пиво", canDeny: true, detail: "grace" }, title: "Проверьте маркировку на упаковке", text: "Посмотрите на упаковку. Если кода Data Matrix действительно нет — это остаток старой партии, продажа разрешена. Если код есть — попросите покупателя отсканировать его.", buttons: ["Кода на упаковке нет", "Убрать товар"] },
    { r: { kind: "customer_call", waiting: "12 с", detail: "нужен пакет" }, title: "Покупатель зовёт", text: "Покупатель нажал кнопку вызова. Подойдите к кассе.", buttons: ["Подошёл, решено"], waiting: "12 с" },
  ];
  for (const c of cases) {
    await show({ requests: [] });
    await page.getByText("Ничего не ждёт").waitFor();
    await show({ requests: [c.r] });
    const node = card(page, c.r.kind, c.r.lineId || 0);
    await node.waitFor();
    const what = JSON.stringify(c.r);
    assert.equal(await node.locator("h3").textContent(), c.title, what);
    assert.equal(await node.locator(".instruction").textContent(), c.text, what);
    assert.equal(await node.locator(".detail").count() ? await node.locator(".detail").textContent() : null, c.detail ?? null, what);
    assert.deepEqual(await node.getByRole("button").allTextContents(), c.buttons, what);
    assert.equal(await node.locator(".age").count() ? (await node.locator(".age .display").textContent()) : null, c.age ?? null, what);
    assert.equal(await node.evaluate((n) => n.classList.contains("urgent")), !!c.urgent, what);
    assert.equal(await node.locator(".waiting").count() ? (await node.locator(".waiting").textContent()) : null, c.waiting ?? null, what);
    if (c.r.item) await node.getByText(c.r.item, { exact: true }).waitFor();
  }
  // Two requests that share a key are both shown.
  await show({ requests: [{ kind: "blocked", detail: "first" }, { kind: "blocked", detail: "second" }] });
  await page.getByText("second", { exact: true }).waitFor();
  assert.equal(await page.locator(".req").count(), 2);
  noConsoleErrors(assert, errors);
});

test("the lane's head, the recovery note, the weight tags, repainting in place and identical frames", async (t) => {
  const { page, errors, show, send } = await scriptedConsole(t);
  // Phases, languages, tags and the status dot.
  const heads = [
    [{ phase: "idle", language: "" }, ["свободна"], "dot idle"],
    [{ phase: "scanning", language: "kk" }, ["покупка", "қазақша"], "dot"],
    [{ phase: "paying", language: "en", requests: [{ kind: "payment_unknown" }] }, ["оплата", "english"], "dot warn"],
    [{ phase: "fiscalizing", language: "de", online: false }, ["чек", "нет связи", "de"], "dot stop"],
    [{ phase: "printing", shiftOpen: false }, ["печать", "смена закрыта", "русский"], "dot stop"],
    [{ phase: "complete" }, ["завершена", "русский"], "dot"],
    [{ phase: "voided" }, ["отменена", "русский"], "dot"],
    [{ phase: "suspended" }, ["отложена", "русский"], "dot"],
    [{ phase: "refunding" }, ["refunding", "русский"], "dot"],
  ];
  for (const [partial, tags, dot] of heads) {
    await show(partial);
    await page.locator(".lane .tag").first().filter({ hasText: tags[0] }).waitFor();
    assert.deepEqual(await page.locator(".lane .tag").allTextContents(), tags, JSON.stringify(partial));
    assert.equal(await page.locator(".lane .dot").getAttribute("class"), dot, JSON.stringify(partial));
  }
  assert.equal(await page.locator(".lane .sum").textContent(), "1760.00 ₸ · 3 шт");

  // The recovery note: never for the lane's own payment requests while it pays or registers.
  const recovery = "payment lane-7-pay-1 for 1760.00 was attempted with no recorded outcome";
  const notes = [
    [{ phase: "scanning", recovery }, true],
    [{ phase: "printing", recovery: "receipt f-1 is registered but was not printed" }, true],
    [{ phase: "paying", recovery, requests: [{ kind: "payment_unknown", urgent: true }] }, false],
    [{ phase: "fiscalizing", recovery, requests: [{ kind: "receipt_stuck", urgent: true }] }, false],
    [{ phase: "paying", recovery }, false],
    [{ phase: "paying", recovery, requests: [{ kind: "payment_unknown", urgent: true }, { kind: "customer_call" }] }, true],
    [{ phase: "scanning", recovery: "" }, false],
  ];
  for (const [partial, shown] of notes) {
    await show({ ...partial, total: partial.phase + partial.requests?.length });
    await page.locator(".lane .sum", { hasText: partial.phase }).waitFor();
    const note = page.locator(".recovery");
    assert.equal(await note.count(), shown ? 1 : 0, JSON.stringify(partial));
    if (shown) assert.equal(await note.textContent(), "Требуется проверка: " + partial.recovery);
  }

  // Weight sources on the basket's rows.
  const line = { name: "Сыр", qty: "0.350", unitPrice: "3200.00", total: "1120.00", weighed: true };
  const lines = [
    { ...line, id: 1, weightSource: "label" },
    { ...line, id: 2, weightSource: "scale" },
    { ...line, id: 3, weightSource: "attendant", weightBy: "attendant-1" },
    { ...line, id: 4, weightSource: "attendant" },
    { ...line, id: 5, weightSource: "customer" },
    { ...line, id: 6, weightSource: "count" },
    { id: 7, name: "Водка", qty: "1", unitPrice: "3500.00", total: "3500.00", weighed: false, minAge: 21, ageApproved: true },
  ];
  await show({ lines });
  await page.getByText("Корзина покупателя (7)").click();
  const tags = await page.locator(".row .row-sub .tag").allTextContents();
  assert.deepEqual(tags, ["этикетка", "весы", "вручную · attendant-1", "вручную", "ввёл покупатель", "вес не задан"]);
  assert.equal(await page.locator(".row .scale").count(), 6);
  assert.deepEqual(await page.locator('.row[data-line="7"] .row-name .tag').allTextContents(), ["21+", "возраст"]);
  assert.equal(await page.locator('.row[data-line="7"] .row-total').textContent(), "3\u202f500\u00a0₸");

  // One card changes: the other card, the lane and the bar stay the nodes they were; the clock
  // is written in place.
  const age = { kind: "age_check", lineId: 7, item: "Водка", minAge: 21, canDeny: true };
  const call = { kind: "customer_call", waiting: "5 с" };
  await show({ lines, requests: [call, age] });
  await card(page, "age_check", 7).waitFor();
  for (const selector of ['[data-key="req:age_check:7"]', '[data-key="lane:lane-7"]', ".bar", ".basket-box"]) await mark(page.locator(selector));
  await show({ lines, requests: [{ ...call, waiting: "10 с" }, age] }, { attendant: { now: "14:01", pending: 2 } });
  await page.locator(".req .waiting", { hasText: "10 с" }).waitFor();
  assert.equal(await page.locator(".bar .clock").textContent(), "14:01");
  assert.equal(await page.locator(".bar .badge").textContent(), "2");
  for (const selector of ['[data-key="req:age_check:7"]', '[data-key="lane:lane-7"]', ".bar", ".basket-box"]) {
    assert.equal(await kept(page.locator(selector)), true, selector);
  }
  assert.equal(await page.locator(".basket-box").evaluate((n) => n.open), true, "the open basket stays open");

  // A refused command's error shows until a frame without one.
  await show({ lines, requests: [call, age] }, { envelope: { error: "lane: no line 9" } });
  await page.getByText("lane: no line 9", { exact: true }).waitFor();
  await show({ lines, requests: [call, age] }, { attendant: { now: "14:02" } });
  await page.getByText("lane: no line 9").waitFor({ state: "detached" });
  // An identical frame is not drawn: after two of them, one changed frame costs one drawing.
  const paints = () => page.evaluate(() => window.__paints);
  const p0 = await paints();
  const a = await show({ lines, requests: [call, age] }, { attendant: { now: "14:03" } });
  await page.locator(".bar .clock", { hasText: "14:03" }).waitFor();
  const p1 = await paints();
  send(a);
  send(a);
  await show({ lines, requests: [call, age] }, { attendant: { now: "14:04" } });
  await page.locator(".bar .clock", { hasText: "14:04" }).waitFor();
  const p2 = await paints();
  assert.ok(p1 > p0);
  assert.equal(p2 - p1, p1 - p0, "the identical frames were not drawn");
  noConsoleErrors(assert, errors);
});
