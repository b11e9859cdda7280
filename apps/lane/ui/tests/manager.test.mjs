// The manager console against the real lane program on its simulators, a manager signed in
// through /api/login: the session check, the shell and its keyboard, the status screen, the
// shift screen with its reports and refunds, sales by shift and the action journal. Sales are
// made on the kiosk socket, as the customer page makes them.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";
import { noConsoleErrors, openBrowser, startLane, tempDir } from "./harness.mjs";

const MANAGER = { pin: process.env.LANE_MANAGER_PIN, badge: process.env.LANE_MANAGER_BADGE };
const ATTENDANT = { pin: process.env.LANE_ATTENDANT_PIN, badge: process.env.LANE_ATTENDANT_BADGE };
if (!MANAGER.pin || !MANAGER.badge || !ATTENDANT.pin || !ATTENDANT.badge) {
  throw new Error("LANE_MANAGER_PIN, LANE_MANAGER_BADGE, LANE_ATTENDANT_PIN and LANE_ATTENDANT_BADGE name the built-in staff");
}

const TABS = [
  "Статус кассы",
  "Смена и возвраты",
  "Продажи по сменам",
  "Товары и цены",
  "Правила и возраст",
  "Выгрузка из 1С",
  "Подключение и оборудование",
  "Оборудование",
  "Сеть и сервер",
  "Оформление",
  "Журнал действий",
];

// Where the screens are saved for the change's notes (outside the repository), when asked.
const SHOTS = process.env.LANE_UI_SHOTS;

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, name), fullPage: true });
}

async function signIn(context, lane, who) {
  const reply = await context.request.post(lane.url + "/api/login", { data: { badge: who.badge, pin: who.pin } });
  assert.equal(reply.status(), 200, await reply.text());
}

// Skips the test when the lane does not serve one of the manager routes the console's start or
// the screen needs.
async function needs(t, context, lane, paths) {
  for (const path of paths) {
    const reply = await context.request.get(lane.url + path);
    if (reply.status() === 404) {
      t.skip(`this lane does not serve ${path}`);
      return false;
    }
  }
  return true;
}

const SHELL_ROUTES = ["/api/manager/overview", "/api/manager/version"];

// A lane, a browser with a manager signed in, and the console open on its status screen; null
// when the lane lacks a route the test needs.
async function openConsole(t, { args = [], dir, routes = [], fromLane = false, viewport, before } = {}) {
  const lane = await startLane(t, args, { dir });
  const b = await openBrowser(t, viewport ? { viewport } : {});
  await signIn(b.context, lane, MANAGER);
  if (!(await needs(t, b.context, lane, [...SHELL_ROUTES, ...routes]))) return null;
  if (before) await before(b.context, lane);
  if (fromLane) {
    // As the lane's own screen marks its tab before it opens the console: once, not on every
    // page the tab opens afterwards.
    await b.page.addInitScript(() => {
      if (window.sessionStorage.getItem("test.marked")) return;
      window.sessionStorage.setItem("test.marked", "1");
      window.sessionStorage.setItem("orvel.fromLane", "1");
    });
  }
  await b.page.goto(lane.url + "/manager");
  await b.page.getByRole("heading", { name: "Статус кассы", level: 1 }).waitFor();
  return { lane, ...b };
}

async function showTab(page, label) {
  await page.getByRole("navigation").getByRole("button", { name: label }).click();
  await page.getByRole("heading", { name: label, level: 1 }).waitFor();
}

// The manager's settings edit with the given changes: the settings document less its view-only
// keys.
async function editSettings(context, lane, changes) {
  const doc = await (await context.request.get(lane.url + "/api/manager/settings")).json();
  const edit = { ...doc, ...changes };
  for (const key of ["themeTokens", "configFile", "allLanguages", "bagChoices", "logo", "terminalsCentral", "importToken", "laneId", "serverUrl", "addr"]) {
    delete edit[key];
  }
  const reply = await context.request.put(lane.url + "/api/manager/settings", { data: edit });
  assert.equal(reply.status(), 200, await reply.text());
}

// One sale on the kiosk socket, paid by method ("card" or "qr"); gives the receipt.
async function sell(context, lane, skus, method = "card") {
  const kiosk = await context.newPage();
  await kiosk.goto(lane.url + "/healthz");
  const receipt = await kiosk.evaluate(
    async ({ skus, method }) => {
      const ws = new WebSocket(`ws://${location.host}/ws`);
      let last = null;
      let wake = () => {};
      ws.onmessage = (e) => {
        const frame = JSON.parse(e.data);
        if (frame.snapshot) {
          last = frame.snapshot;
          wake();
        }
      };
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = reject;
      });
      const until = (ok, what) =>
        new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`no ${what}: ${JSON.stringify(last)}`)), 30000);
          const check = () => {
            if (last && ok(last)) {
              clearTimeout(timer);
              wake = () => {};
              resolve(last);
            }
          };
          wake = check;
          check();
        });
      const send = (command) => ws.send(JSON.stringify(command));
      send({ action: "start" });
      send({ action: "language", language: "ru" });
      for (const sku of skus) send({ action: "addSKU", sku });
      await until((s) => (s.lines || []).length === skus.length && s.canPay, "basket to pay");
      send({ action: "pay", method });
      const done = await until((s) => s.phase === "complete" && s.receipt && s.receipt.fiscalId, "receipt");
      send({ action: "finish" });
      await until((s) => s.phase === "idle", "idle lane");
      ws.close();
      return done.receipt;
    },
    { skus, method },
  );
  await kiosk.close();
  return receipt;
}

// Waits until the lane has heard from its register that the shift the first sale opened is
// open: the lane asks the register every 10 s.
async function registerShiftOpen(context, lane) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const doc = await (await context.request.get(lane.url + "/api/manager/shift")).json();
    if (doc.shift && doc.shift.open) return;
    if (Date.now() > deadline) throw new Error("the register's shift never showed open: " + JSON.stringify(doc.shift));
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// A shop server that knows nothing: every request answers 404, and each is remembered.
async function fakeShop(t) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.writeHead(404, { "Content-Type": "application/json" });
    res.end('{"error":"not_found"}');
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { url: `http://127.0.0.1:${server.address().port}/`, requests };
}

const facts = (scope) =>
  scope.locator(".m-fact").evaluateAll((nodes) => nodes.map((n) => [n.querySelector("dt").textContent.trim(), n.querySelector("dd").textContent.replace(/\s+/g, " ").trim()]));

test("the page: Russian, its title, the admin surface, the shared style sheets before its own files, no ui.js", async (t) => {
  const lane = await startLane(t);
  for (const path of ["/manager", "/manager/"]) {
    const reply = await fetch(lane.url + path);
    assert.equal(reply.status, 200);
    assert.equal(reply.headers.get("cache-control"), "no-store");
    const body = await reply.text();
    assert.match(body, /<html lang="ru">/);
    assert.match(body, /<title>Управление кассой<\/title>/);
    assert.match(body, /<body data-surface="admin">/);
    assert.doesNotMatch(body, /ui\.js/);
    const [fonts, app, script, sheet] = ["/fonts.css", "/app.css", "/vue-assets/manager.js", "/vue-assets/manager.css"].map((x) => body.indexOf(`"${x}"`));
    assert.ok(fonts > 0 && app > fonts && script > app && sheet > app, "the shared style sheets come first");
    assert.match(body, /rel="modulepreload"[^>]*\/vue-assets\/runtime-dom\.esm-bundler-B7JLpAQ3\.js/);
  }
  for (const name of ["/vue-assets/manager.js", "/vue-assets/manager.css"]) {
    const reply = await fetch(lane.url + name);
    assert.equal(reply.status, 200, name);
    if (name.endsWith(".js")) assert.doesNotMatch(await reply.text(), /\bnew Function\b|\beval\(/);
  }
});

test("anyone but a signed-in manager lands on the attendant console", async (t) => {
  const lane = await startLane(t);
  for (const who of [null, ATTENDANT]) {
    const { context, page, errors } = await openBrowser(t);
    if (who) await signIn(context, lane, who);
    const asked = [];
    page.on("request", (r) => asked.push(new URL(r.url()).pathname));
    await page.goto(lane.url + "/manager");
    await page.waitForURL(lane.url + "/attendant");
    assert.ok(!asked.includes("/api/manager/overview"), "nothing is asked of the manager routes first");
    // The attendant console answers here on its own terms; only the session's 401 and that page
    // belong to this test.
    // The theme is asked for beside the session check, and refused to anyone but a manager.
    noConsoleErrors(assert, errors, [/status of 40[134]/, /^40[134] for .*\/api\/(session|manager\/settings)$/, /\/attendant$/]);
  }
});

test("a start that fails shows its error and Повторить; the reply's error, else HTTP and the status", async (t) => {
  const lane = await startLane(t);
  const { context, page, errors } = await openBrowser(t);
  await signIn(context, lane, MANAGER);
  if (!(await needs(t, context, lane, SHELL_ROUTES))) return;
  // The lane's own routes never fail like this on demand: the two replies are the test's.
  await page.route("**/api/manager/overview", (route) => route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"касса занята"}' }));
  await page.goto(lane.url + "/manager");
  await page.getByRole("heading", { name: "Не удалось открыть управление" }).waitFor();
  await page.getByText("касса занята", { exact: true }).waitFor();
  await page.route("**/api/manager/overview", (route) => route.fulfill({ status: 502, contentType: "text/plain", body: "Bad Gateway" }));
  await page.getByRole("button", { name: "Повторить" }).click();
  await page.getByText("HTTP 502", { exact: true }).waitFor();
  await page.unroute("**/api/manager/overview");
  await page.getByRole("button", { name: "Повторить" }).click();
  await page.getByRole("heading", { name: "Статус кассы", level: 1 }).waitFor();
  noConsoleErrors(assert, errors, [/status of 50[23]/, /^50[23] for .*\/api\/manager\/overview$/]);
});

test("the shell: the rail's tabs and groups, the member, each heading, the status screen, the theme, Выйти", async (t) => {
  const c = await openConsole(t, { routes: ["/api/manager/settings"], before: (context, lane) => editSettings(context, lane, { theme: { accent: "#123456" } }) });
  if (!c) return;
  const { page, errors, lane } = c;
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--accent") === "#123456");
  const rail = page.getByRole("navigation");
  assert.deepEqual(await rail.locator(".m-tab > span:first-child").allTextContents(), TABS);
  assert.deepEqual(await rail.locator(".m-group").allTextContents(), ["Каждый день", "Товар", "Эта касса"]);
  const me = await (await c.context.request.get(lane.url + "/api/session")).json();
  assert.equal(await rail.locator(".m-member").textContent(), me.name + " · менеджер");
  assert.equal(await rail.getByRole("button", { name: "← Вернуться к кассе" }).count(), 0, "not opened from the lane");
  const overview = await (await c.context.request.get(lane.url + "/api/manager/overview")).json();
  assert.equal(await page.locator(".m-store").textContent(), overview.store || "Касса самообслуживания");
  assert.equal(await page.locator(".m-lane").textContent(), overview.laneId || overview.lane || "эта касса");

  // The status screen: this lane and the program.
  await page.getByRole("heading", { name: "Работает автономно" }).waitFor();
  const status = await facts(page.locator(".m-card").first());
  assert.deepEqual(
    status.map(([name]) => name),
    ["Номер кассы", "Магазин", "Сервер магазина", "Часовой пояс"],
  );
  assert.equal(status[2][1], "Не подключён");
  const program = await facts(page.locator(".m-card").nth(1));
  assert.match(program[0][1], /^2\.7\.2 c242522$/);
  assert.match(program[1][1], /^\S+\/\S+ 2026-09-08T11:15:20Z$/);
  await page.getByRole("button", { name: "Проверить сейчас" }).waitFor();
  await shot(page, "52-shell.png");

  for (const [label, description] of [
    ["Смена и возвраты", "Открытие и закрытие смены, X-отчёт и возврат по чеку."],
    ["Выгрузка из 1С", "Новые артикулы, которые ждут настройки."],
    ["Журнал действий", "Кто подтвердил возраст, отказал или изменил кассу."],
  ]) {
    await showTab(page, label);
    assert.equal(await page.locator(".m-desc").textContent(), description);
  }

  // ↻ loads the lane's documents again.
  const again = page.waitForRequest((r) => r.url().endsWith("/api/manager/overview"));
  await page.getByRole("button", { name: "↻" }).click();
  await again;
  await page.getByRole("heading", { name: "Журнал действий", level: 1 }).waitFor();

  const out = page.waitForRequest((r) => r.url().endsWith("/api/logout") && r.method() === "POST");
  await rail.getByRole("button", { name: "Выйти" }).click();
  await out;
  await page.waitForURL(lane.url + "/attendant");
  const session = await c.context.request.get(lane.url + "/api/session");
  assert.equal(session.status(), 401, "signed out");
  noConsoleErrors(assert, errors, [/status of 40[14]/, /\/attendant/, /^401 for .*\/api\/session$/]);
});

test("a lane linked to a shop server shows shift, status and settings, and opens on the status screen", async (t) => {
  const shop = await fakeShop(t);
  // An older lane's configuration file naming the shop server, imported at the first start.
  const dir = await tempDir(t);
  const staff = [
    { id: "attendant-1", name: "Дана", barcode: ATTENDANT.badge, role: "attendant", pin: ATTENDANT.pin },
    { id: "manager-1", name: "Ерлан", barcode: MANAGER.badge, role: "manager", pin: MANAGER.pin },
  ];
  await writeFile(join(dir, "config.json"), JSON.stringify({ server: { url: shop.url, token: "lane-key" }, staff }));
  const c = await openConsole(t, { dir });
  if (!c) return;
  const { page, errors } = c;
  await page.getByRole("heading", { name: "Подключена к серверу магазина" }).waitFor();
  assert.deepEqual(await page.getByRole("navigation").locator(".m-tab > span:first-child").allTextContents(), [
    "Смена и возвраты",
    "Статус кассы",
    "Подключение и оборудование",
  ]);
  assert.deepEqual(await page.locator(".m-group").allTextContents(), ["Каждый день", "Эта касса"]);
  assert.equal(await page.locator(".m-tab.on").textContent(), "Статус кассы");
  await page.getByText("Товары, правила и сотрудники приходят с центрального сервера автоматически.", { exact: false }).waitFor();
  const lines = await facts(page.locator(".m-card").first());
  assert.deepEqual(lines[2], ["Сервер магазина", shop.url]);
  await page.locator(".m-member").getByText("Ерлан · менеджер").waitFor();
  await shot(page, "52-linked.png");
  noConsoleErrors(assert, errors);
});

test("opened from the lane: its own keyboard types into the focused field, and the way back", async (t) => {
  const c = await openConsole(t, { fromLane: true });
  if (!c) return;
  const { page, errors, lane } = c;
  const kbd = page.getByRole("group", { name: "Экранная клавиатура" });
  await showTab(page, "Смена и возвраты");
  const field = page.getByRole("searchbox", { name: "Номер фискального чека" });
  await field.click();
  await kbd.waitFor();
  const key = (name) => kbd.getByRole("button", { name, exact: true });
  await key("⇧ Регистр").click();
  await key("Ч").click(); // upper case for this letter only
  await key("е").click();
  await key("к").click();
  await key("Пробел").click();
  await key("а").click();
  assert.equal(await field.inputValue(), "Чек а");
  await key("⌫").click();
  assert.equal(await field.inputValue(), "Чек ");
  // A selection is replaced; the caret's place is kept.
  await field.evaluate((f) => f.setSelectionRange(0, 3));
  await key("ю").click();
  assert.equal(await field.inputValue(), "ю ");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Номер фискального чека", "the field keeps the focus");
  await key("Готово").click();
  await kbd.waitFor({ state: "detached" });
  await field.click();
  await kbd.waitFor();
  await kbd.getByRole("button", { name: "Скрыть" }).click();
  await kbd.waitFor({ state: "detached" });
  await shot(page, "52-keyboard.png");

  await page.getByRole("button", { name: "← Вернуться к кассе" }).click();
  await page.waitForURL(lane.url + "/");
  assert.equal(await page.evaluate(() => window.sessionStorage.getItem("orvel.fromLane")), null);
  noConsoleErrors(assert, errors, [/WebSocket/]);
});

test("a desktop console has no keyboard", async (t) => {
  const c = await openConsole(t);
  if (!c) return;
  await showTab(c.page, "Смена и возвраты");
  await c.page.getByRole("searchbox", { name: "Номер фискального чека" }).click();
  await c.page.waitForTimeout(300);
  assert.equal(await c.page.getByRole("group", { name: "Экранная клавиатура" }).count(), 0);
  noConsoleErrors(assert, c.errors);
});

test("receipts: found by fiscal id, refunded line by line, then Возвращён; an unknown number keeps the list", async (t) => {
  const c = await openConsole(t);
  if (!c) return;
  const { page, errors, context, lane } = c;
  const first = await sell(context, lane, ["bread-500", "milk-1l"], "card");
  const second = await sell(context, lane, ["water-05"], "card");
  await showTab(page, "Смена и возвраты");
  const receipts = page.locator(".m-receipts");
  const rows = receipts.locator("tbody tr");
  await rows.nth(1).waitFor();
  assert.deepEqual(await rows.locator("td:first-child").allTextContents(), [second.fiscalId, first.fiscalId], "newest first");
  assert.deepEqual(await receipts.locator("th").allTextContents(), ["Чек", "Время", "Карта", "Сумма", ""]);

  const search = receipts.getByRole("searchbox", { name: "Номер фискального чека" });
  await search.fill("NO-SUCH-1");
  await search.press("Enter");
  await receipts.getByText("Чек NO-SUCH-1 на этой кассе не найден").waitFor();
  assert.equal(await rows.count(), 2, "the list stays");

  await search.fill(`  ${first.fiscalId} `);
  await receipts.getByRole("button", { name: "Найти чек" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".m-receipts tbody tr").length === 1);
  const row = rows.first();
  assert.equal(await row.locator("td").first().textContent(), first.fiscalId);
  assert.equal(await row.locator("td").nth(3).textContent(), "810.00 ₸");

  // The first line alone.
  await row.getByRole("button", { name: "Возврат" }).click();
  let dialog = page.getByRole("dialog", { name: "Оформить возврат" });
  await dialog.getByText(`Чек ${first.fiscalId} · ${first.issuedAt.slice(0, 5)}`, { exact: false }).waitFor();
  const give = dialog.getByRole("button", { name: /^Вернуть/ });
  assert.equal(await give.textContent(), "Вернуть 0 поз.");
  assert.equal(await give.isDisabled(), true);
  await dialog.getByRole("checkbox", { name: /Хлеб пшеничный/ }).check();
  await dialog.getByLabel("Причина возврата").fill("  брак  ");
  await shot(page, "52-refund.png");
  const posted = page.waitForRequest((r) => r.url().endsWith("/api/manager/refund"));
  await give.click();
  assert.deepEqual(JSON.parse((await posted).postData()), { fiscalId: first.fiscalId, lines: [0], reason: "брак" });
  await dialog.waitFor({ state: "detached" });
  const done = page.locator(".m-screen > .m-result");
  await done.waitFor();
  assert.match(await done.textContent(), new RegExp(`^Возврат 250\\.00 ₸ проведён · чек \\S+$`));
  assert.equal(await row.getByRole("button", { name: "Возврат" }).isEnabled(), true, "one line is left");

  // The rest: the refunded line is marked and cannot be chosen.
  await row.getByRole("button", { name: "Возврат" }).click();
  dialog = page.getByRole("dialog", { name: "Оформить возврат" });
  const bread = dialog.locator("li").filter({ hasText: "Хлеб пшеничный" });
  await bread.getByText("Уже возвращено").waitFor();
  assert.equal(await bread.getByRole("checkbox").isDisabled(), true);
  await dialog.getByRole("checkbox", { name: /Молоко/ }).check();
  await dialog.getByRole("button", { name: "Вернуть 1 поз." }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByText(/^Возврат 560\.00 ₸ проведён · чек /).waitFor();
  const refunded = row.getByRole("button", { name: "Возвращён" });
  await refunded.waitFor();
  assert.equal(await refunded.isDisabled(), true);

  // An empty search brings the list back; the refunds are in the shift's figures.
  await search.fill("");
  await search.press("Enter");
  await page.waitForFunction(() => document.querySelectorAll(".m-receipts tbody tr").length === 2);
  const shift = Object.fromEntries(await facts(page.locator(".m-shift")));
  assert.equal(shift["Возвраты"], "2 · 810.00 ₸");
  noConsoleErrors(assert, errors, [/status of 404/, /^404 for .*\/api\/manager\/sale\?id=NO-SUCH-1$/]);
});

test("the refund dialog: Отмена, × and the backdrop close it; a refusal stays inside it", async (t) => {
  const c = await openConsole(t);
  if (!c) return;
  const { page, errors, context, lane } = c;
  const sale = await sell(context, lane, ["bread-500"], "card");
  await showTab(page, "Смена и возвраты");
  const row = page.locator(".m-receipts tbody tr").first();
  await row.waitFor();
  const dialog = page.getByRole("dialog", { name: "Оформить возврат" });
  for (const close of [() => dialog.getByRole("button", { name: "Отмена" }).click(), () => dialog.getByRole("button", { name: "Закрыть" }).click(), () => page.mouse.click(5, 5)]) {
    await row.getByRole("button", { name: "Возврат" }).click();
    await dialog.waitFor();
    await close();
    await dialog.waitFor({ state: "detached" });
  }
  // Refunded elsewhere meanwhile: the lane refuses, and the dialog says why.
  await row.getByRole("button", { name: "Возврат" }).click();
  await dialog.getByRole("checkbox").first().check();
  const elsewhere = await context.request.post(lane.url + "/api/manager/refund", { data: { fiscalId: sale.fiscalId, lines: [0], reason: "" } });
  assert.equal(elsewhere.status(), 200);
  await dialog.getByRole("button", { name: "Вернуть 1 поз." }).click();
  await dialog.getByRole("alert").getByText("has already been refunded", { exact: false }).waitFor();
  noConsoleErrors(assert, errors, [/status of 409/, /^409 for .*\/api\/manager\/refund$/]);
});

test("X with two payment kinds, Z after its confirmation, then opening; the day's figures", async (t) => {
  const c = await openConsole(t);
  if (!c) return;
  const { page, errors, context, lane } = c;
  await sell(context, lane, ["bread-500", "milk-1l"], "card");
  await sell(context, lane, ["water-05"], "qr");
  await registerShiftOpen(context, lane);
  await showTab(page, "Смена и возвраты");
  const card = page.locator(".m-shift");
  await card.getByRole("heading", { name: /^Смена №\d+ открыта$/ }).waitFor();
  assert.equal(await card.locator(".m-kicker").textContent(), "Фискальная смена · по данным Webkassa");
  assert.equal(await card.locator(".m-pill").textContent(), "Связь есть");
  const shift = Object.fromEntries(await facts(card));
  assert.equal(shift["Продано чеков"], "2");
  assert.equal(shift["Оплачено картой"], "810.00 ₸");
  assert.equal(shift["Оплачено по QR"], "180.00 ₸");
  assert.equal(shift["Итого продаж"], "990.00 ₸");
  assert.equal(shift["Возвраты"], "0 · 0.00 ₸");
  assert.notEqual(shift["Открыта"], "—");
  const today = Object.fromEntries(await facts(page.locator(".m-today")));
  assert.deepEqual([today["Продаж"], today["Выручка"]], ["2", "990.00 ₸"]);
  await shot(page, "52-shift.png");

  await card.getByRole("button", { name: "Получить X-отчёт" }).click();
  const report = page.locator(".m-report");
  await report.getByRole("heading", { name: /^X-отчёт · смена №\d+$/ }).waitFor();
  const x = await facts(report);
  assert.deepEqual(
    x.filter(([name]) => name.startsWith("Оплачено")),
    [
      ["Оплачено картой", "810.00 ₸"],
      ["Оплачено по QR", "180.00 ₸"],
    ],
  );
  assert.deepEqual(x.slice(0, 4), [
    ["Продано чеков", "2"],
    ["Продажи", "990.00 ₸"],
    ["Возвратов", "0"],
    ["Возвращено", "0.00 ₸"],
  ]);
  await shot(page, "52-x-report.png");
  await report.getByRole("button", { name: "Закрыть отчёт" }).click();
  await report.waitFor({ state: "detached" });

  // Z: a dismissed confirmation does nothing; an accepted one closes the shift.
  const asked = [];
  page.once("dialog", (d) => {
    asked.push(d.message());
    d.dismiss();
  });
  await card.getByRole("button", { name: "Закрыть смену (Z)" }).click();
  await page.waitForTimeout(200);
  assert.deepEqual(asked, ["Закрыть смену? Касса перестанет продавать, пока смену не откроют снова."]);
  await card.getByRole("heading", { name: /открыта$/ }).waitFor();
  page.once("dialog", (d) => d.accept());
  await card.getByRole("button", { name: "Закрыть смену (Z)" }).click();
  await card.getByRole("heading", { name: "Смена закрыта" }).waitFor();
  assert.equal(await page.locator(".m-report").count(), 0, "the Z report's reply is not shown");
  const open = card.getByRole("button", { name: /^(Открыть смену|Проверить смену)$/ });
  await open.click();
  await card.getByRole("heading", { name: /^Смена №\d+ открыта$|^Смена закрыта$/ }).waitFor();
  const reopened = await (await context.request.get(lane.url + "/api/manager/shift")).json();
  assert.ok(reopened.shift.open || reopened.shift.ready, "the lane can sell again");
  noConsoleErrors(assert, errors);
});

test("offline: the pill, the line, and every shift action and refund disabled", async (t) => {
  const c = await openConsole(t, { args: ["-demo-ofd-offline"] });
  if (!c) return;
  const { page, errors } = c;
  await showTab(page, "Смена и возвраты");
  const card = page.locator(".m-shift");
  await card.locator(".m-pill").getByText("Нет связи").waitFor();
  await card.getByText("Операции недоступны без связи с фискальной службой.").waitFor();
  const buttons = card.locator(".m-actions button");
  assert.ok((await buttons.count()) > 0);
  for (const b of await buttons.all()) assert.equal(await b.isDisabled(), true, await b.textContent());
  await shot(page, "52-offline.png");
  noConsoleErrors(assert, errors);
});

test("a saved report is listed in the archive and downloads", async (t) => {
  const dir = await tempDir(t);
  const reports = join(dir, "data", "reports");
  await mkdir(reports, { recursive: true });
  const text = "Z-отчёт · смена №7\nПродажи: 990.00\n";
  await writeFile(join(reports, "auto-z-lane-01-20261218T170000Z.txt"), text);
  await writeFile(join(reports, "auto-z-lane-01-20261219T170000Z.txt"), "later\n");
  await writeFile(join(reports, "notes.md"), "not a report\n");
  const c = await openConsole(t, { dir });
  if (!c) return;
  const { page, errors } = c;
  await showTab(page, "Смена и возвраты");
  const archive = page.locator(".m-archive");
  await archive.getByRole("heading", { name: "Автоматические Z-отчёты" }).waitFor();
  assert.deepEqual(await archive.getByRole("link").allTextContents(), [
    "Скачать auto-z-lane-01-20261219T170000Z.txt",
    "Скачать auto-z-lane-01-20261218T170000Z.txt",
  ]);
  const download = page.waitForEvent("download");
  await archive.getByRole("link", { name: "Скачать auto-z-lane-01-20261218T170000Z.txt" }).click();
  const file = await download;
  assert.equal(file.suggestedFilename(), "auto-z-lane-01-20261218T170000Z.txt");
  const chunks = [];
  for await (const chunk of await file.createReadStream()) chunks.push(chunk);
  assert.equal(Buffer.concat(chunks).toString("utf8"), text);
  noConsoleErrors(assert, errors);
});

test("sales by shift after two shifts", async (t) => {
  const c = await openConsole(t, { routes: ["/api/manager/dashboard"] });
  if (!c) return;
  const { page, errors, context, lane } = c;
  await showTab(page, "Продажи по сменам");
  await page.getByRole("heading", { name: "Здесь появятся завершённые смены" }).waitFor();
  await page.getByText("Продаж пока нет").waitFor();

  await sell(context, lane, ["bread-500", "milk-1l"], "card");
  assert.equal((await context.request.post(lane.url + "/api/manager/shift/close")).status(), 200);
  assert.equal((await context.request.post(lane.url + "/api/manager/shift/open")).status(), 200);
  await sell(context, lane, ["water-05"], "qr");
  await registerShiftOpen(context, lane);
  await showTab(page, "Статус кассы");
  await showTab(page, "Продажи по сменам");
  const cards = page.locator(".m-shift-card");
  await cards.nth(1).waitFor();
  assert.equal(await cards.count(), 2);
  const [newer, older] = [cards.nth(0), cards.nth(1)];
  assert.equal(await newer.locator(".m-pill").textContent(), "Открыта");
  assert.equal(await older.locator(".m-pill").textContent(), "Закрыта");
  assert.match(await newer.locator(".m-kicker").textContent(), /^lane-01 · \S+/);
  const a = Object.fromEntries(await facts(older));
  assert.deepEqual(a, {
    Продаж: "1",
    Выручка: "810.00 ₸",
    "Средний чек": "810.00 ₸",
    Возвраты: "0 · 0.00 ₸",
    "Чистая сумма": "810.00 ₸",
    Карта: "810.00 ₸",
  });
  const b = Object.fromEntries(await facts(newer));
  assert.equal(b["QR"], "180.00 ₸");
  await shot(page, "52-dashboard.png");
  noConsoleErrors(assert, errors);
});

test("the action journal after an age approval, a price change and a shift's close", async (t) => {
  const c = await openConsole(t, { routes: ["/api/manager/audit"] });
  if (!c) return;
  const { page, errors, context, lane } = c;
  await showTab(page, "Журнал действий");
  await page.getByText("Сотрудники ещё не совершали действий").waitFor();

  // An energy drink needs an age check, which the manager approves on the staff socket.
  const staff = await context.newPage();
  await staff.goto(lane.url + "/healthz");
  await staff.evaluate(async () => {
    const open = (path) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}${path}`);
        ws.onopen = () => resolve(ws);
        ws.onerror = reject;
      });
    const kiosk = await open("/ws");
    const floor = await open("/ws/attendant");
    const lineId = await new Promise((resolve) => {
      kiosk.onmessage = (e) => {
        const s = JSON.parse(e.data).snapshot;
        const line = s && (s.lines || []).find((l) => l.restricted);
        if (line) resolve(line.id);
      };
      kiosk.send(JSON.stringify({ action: "start" }));
      kiosk.send(JSON.stringify({ action: "addSKU", sku: "energy-05" }));
    });
    floor.send(JSON.stringify({ action: "approveAge", lineId }));
    await new Promise((resolve) => {
      kiosk.onmessage = (e) => {
        const s = JSON.parse(e.data).snapshot;
        if (s && (s.lines || []).some((l) => l.ageApproved)) resolve();
      };
    });
    kiosk.send(JSON.stringify({ action: "void", reason: "customer cancelled" }));
    kiosk.close();
    floor.close();
  });
  await staff.close();
  const list = await (await context.request.get(lane.url + "/api/manager/products")).json();
  const priced = list.products.map((p) => (p.sku === "bread-500" ? { ...p, price: "260" } : p));
  const saved = await context.request.put(lane.url + "/api/manager/products", { data: { products: priced } });
  assert.equal(saved.status(), 200, await saved.text());
  assert.equal((await context.request.post(lane.url + "/api/manager/shift/close")).status(), 200);

  await page.getByRole("button", { name: "Обновить", exact: true }).click();
  const rows = page.locator(".m-journal tr");
  await rows.first().waitFor();
  const table = await rows.evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent.trim())));
  const actions = table.map((r) => r[2]);
  assert.ok(actions.includes("Возраст подтверждён 21+"), actions.join(", "));
  assert.ok(actions.includes("Смена закрыта"), actions.join(", "));
  const prices = table.find((r) => r[2] === "Изменены цены");
  assert.ok(prices, actions.join(", "));
  assert.match(prices[4], /bread-500 250→260/);
  const approval = table.find((r) => r[2] === "Возраст подтверждён 21+");
  const me = await (await context.request.get(lane.url + "/api/session")).json();
  assert.equal(approval[1], me.name);
  assert.match(approval[0], /^\d{2}\.\d{2}\.\d{2,4},? \d{2}:\d{2}$/);
  await shot(page, "52-journal.png");
  noConsoleErrors(assert, errors);
});

test("updates: a check that fails says so with the lane's error", async (t) => {
  // An update source that offers a manifest nobody signed: this build trusts no key but its own.
  const source = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ payload: "e30=", signature: "AAAA" }));
  });
  await new Promise((resolve) => source.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => source.close(resolve)));
  const c = await openConsole(t, { args: [`-updates=http://127.0.0.1:${source.address().port}/manifest.json`] });
  if (!c) return;
  const { page, errors } = c;
  const check = page.getByRole("button", { name: "Проверить сейчас" });
  const posted = page.waitForRequest((r) => r.url().endsWith("/api/manager/update/check") && r.method() === "POST");
  await check.click();
  await posted;
  await page.getByRole("heading", { name: "Проверка не удалась" }).waitFor();
  const result = page.getByRole("status");
  assert.notEqual(await result.textContent(), "Готово", "the check's own error is the result");
  assert.equal(await check.isEnabled(), true);
  noConsoleErrors(assert, errors);
});

test("updates: the waiting version, Отказаться, one action at a time", async (t) => {
  const c = await openConsole(t);
  if (!c) return;
  const { page, errors, lane } = c;
  // A waiting release needs a manifest signed with this build's publisher key, which a test build
  // does not hold: the status document with one waiting is the test's; the forgetting is the lane's.
  const real = await (await c.context.request.get(lane.url + "/api/manager/version")).json();
  let waiting = true;
  await page.route("**/api/manager/version", (route) =>
    route.fulfill({
      json: waiting ? { ...real, update: { checked: "2026-12-19T09:00:00Z", available: { version: "2.8.0", notes: "Быстрее поиск товара." } } } : real,
    }),
  );
  await page.getByRole("button", { name: "↻" }).click();
  await page.getByRole("heading", { name: "Доступна версия 2.8.0" }).waitFor();
  await page.getByText("Быстрее поиск товара.").waitFor();
  assert.match(await page.locator(".m-desc").textContent(), /доступна версия 2\.8\.0/);

  const asked = [];
  page.once("dialog", (d) => {
    asked.push(d.message());
    d.dismiss();
  });
  await page.getByRole("button", { name: "Установить" }).click();
  await page.waitForTimeout(200);
  assert.deepEqual(asked, ["Установить версию 2.8.0? Касса перезапустится."]);

  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route("**/api/manager/update/forget", async (route) => {
    await held;
    waiting = false;
    await route.continue();
  });
  await page.getByRole("button", { name: "Отказаться" }).click();
  assert.equal(await page.getByRole("button", { name: "Установить" }).isDisabled(), true, "one action at a time");
  assert.equal(await page.getByRole("button", { name: "Отказаться" }).isDisabled(), true);
  release();
  await page.getByRole("status").getByText("Готово", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Проверить сейчас" }).waitFor();
  noConsoleErrors(assert, errors);
});

test("the preview hook opens the refund dialog for a given sale view", async (t) => {
  const c = await openConsole(t);
  if (!c) return;
  const { page, errors, lane } = c;
  await page.goto(lane.url + "/manager?ui-preview");
  await showTab(page, "Смена и возвраты");
  await page.waitForFunction(() => typeof window.__managerRefundPreview === "function");
  await page.evaluate(() =>
    window.__managerRefundPreview({
      fiscalId: "P-1",
      issuedAt: "19.12 14:05",
      total: "",
      refundable: true,
      lines: [
        { index: 0, name: "Хлеб", qty: "1", unit: "шт", total: "250.00", refunded: true },
        { index: 3, name: "Сыр", qty: "0.482", unit: "кг", total: "", refunded: false },
      ],
    }),
  );
  const dialog = page.getByRole("dialog", { name: "Оформить возврат" });
  await dialog.getByText("Чек P-1 · 19.12 14:05").waitFor();
  const cheese = dialog.locator("li").filter({ hasText: "Сыр" });
  assert.equal(await cheese.locator(".m-line-qty").textContent(), "0.482 кг");
  assert.equal(await cheese.locator(".m-line-total").textContent(), "0.00 ₸", "an empty amount shows as 0.00");
  assert.equal(await dialog.locator("li").filter({ hasText: "Хлеб" }).getByRole("checkbox").isDisabled(), true);
  await cheese.getByRole("checkbox").check();
  assert.equal(await dialog.locator(".m-count").textContent(), "1");
  await dialog.getByRole("button", { name: "Вернуть 1 поз." }).waitFor();
  noConsoleErrors(assert, errors);
});
