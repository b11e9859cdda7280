// The manager console's settings tabs against the real lane program on its simulators, a manager
// signed in through /api/login: one working copy across the tabs and the save dock, the shop
// card as the kiosk then shows it, the connection and fiscal cards, a Kaspi terminal behind its
// integration guard (the fake terminal of the device fixture), the status lamp on a
// pseudo-terminal, the import key and the colours. Every settings edit the page sends is
// recorded and checked key by key.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";
import { noConsoleErrors, openBrowser, startLane, tempDir } from "./harness.mjs";

const MANAGER = { pin: process.env.LANE_MANAGER_PIN, badge: process.env.LANE_MANAGER_BADGE };
const ATTENDANT = { pin: process.env.LANE_ATTENDANT_PIN, badge: process.env.LANE_ATTENDANT_BADGE };
if (!MANAGER.pin || !MANAGER.badge || !ATTENDANT.pin || !ATTENDANT.badge) {
  throw new Error("LANE_MANAGER_PIN, LANE_MANAGER_BADGE, LANE_ATTENDANT_PIN and LANE_ATTENDANT_BADGE name the built-in staff");
}

// The keys of the settings edit, and only they.
const EDIT_KEYS = [
  "storeName", "timezone", "languages", "opensAt", "closesAt", "maxBasketItems", "manualWeight", "pickerAll",
  "bagSkus", "scannerBar", "lampPort", "lampBaud", "payButtons", "terminals", "kkm", "lampCommands", "kiosk",
  "lockKeys", "openBrowser", "addr", "laneId", "importEnabled", "serverUrl", "serverToken", "theme", "newToken",
].sort();
const VIEW_ONLY = ["themeTokens", "bagChoices", "allLanguages", "logo", "configFile", "importToken", "terminalsCentral"];

const SHOTS = process.env.LANE_UI_SHOTS;

// The whole page in one window as tall as it is, so that the save dock sits at its foot.
async function shot(page, name) {
  if (!SHOTS) return;
  const size = page.viewportSize();
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  await page.setViewportSize({ width: size.width, height: Math.max(size.height, height) });
  await page.screenshot({ path: join(SHOTS, name) });
  await page.setViewportSize(size);
}

async function signIn(context, lane, who) {
  const reply = await context.request.post(lane.url + "/api/login", { data: { badge: who.badge, pin: who.pin } });
  assert.equal(reply.status(), 200, await reply.text());
}

// A lane, a browser with a manager signed in and the console open on its status screen, with
// every settings edit the page sends and the order of its manager requests recorded.
async function openConsole(t, { args = [], dir, before } = {}) {
  const lane = await startLane(t, args, { dir });
  const b = await openBrowser(t);
  await signIn(b.context, lane, MANAGER);
  if (before) await before(b.context, lane);
  const edits = [];
  const calls = [];
  b.page.on("request", (r) => {
    const path = new URL(r.url()).pathname;
    if (!path.startsWith("/api/manager/")) return;
    calls.push(r.method() + " " + path);
    if (r.method() === "PUT" && path === "/api/manager/settings") edits.push(JSON.parse(r.postData()));
  });
  await b.page.goto(lane.url + "/manager");
  await b.page.getByRole("heading", { name: "Статус кассы", level: 1 }).waitFor();
  return { lane, ...b, edits, calls };
}

async function showTab(page, label) {
  await page.getByRole("navigation").getByRole("button", { name: label, exact: true }).click();
  await page.getByRole("heading", { name: label, level: 1 }).waitFor();
}

const dock = (page) => page.getByRole("region", { name: "Сохранение" });

async function saveSettings(page, want = "Настройки сохранены") {
  await dock(page).getByRole("button", { name: "Сохранить настройки" }).click();
  await dock(page).getByText(want, { exact: true }).waitFor();
}

async function settingsDoc(context, lane) {
  const reply = await context.request.get(lane.url + "/api/manager/settings");
  assert.equal(reply.status(), 200);
  return reply.json();
}

// Puts changes into the lane's settings through its API, as another manager's screen would.
async function putSettings(context, lane, changes) {
  const doc = await settingsDoc(context, lane);
  const edit = { ...doc, ...changes };
  for (const key of Object.keys(edit)) if (!EDIT_KEYS.includes(key)) delete edit[key];
  const reply = await context.request.put(lane.url + "/api/manager/settings", { data: edit });
  assert.equal(reply.status(), 200, await reply.text());
}

// Every edit holds exactly the edit's keys, numbers as numbers.
function checkEdits(edits) {
  assert.ok(edits.length > 0, "the page sent a settings edit");
  for (const edit of edits) {
    assert.deepEqual(Object.keys(edit).sort(), EDIT_KEYS);
    for (const key of VIEW_ONLY) assert.ok(!(key in edit), key + " is never sent");
    assert.equal(typeof edit.maxBasketItems, "number");
    assert.equal(typeof edit.lampBaud, "number");
  }
}

// The device fixture in the given mode: its first line's word, and every later line.
async function startDevice(t, mode) {
  const program = process.env.LANE_DEVICE_FAKES;
  assert.ok(program, "LANE_DEVICE_FAKES names the device fixture");
  const child = spawn(program, [mode], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => {
    child.stdin.end();
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  });
  const device = { lines: [], address: "" };
  let buffer = "";
  await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the device fixture ended (${code})`)));
    child.stdout.setEncoding("utf8").on("data", (chunk) => {
      buffer += chunk;
      for (let end; (end = buffer.indexOf("\n")) >= 0; buffer = buffer.slice(end + 1)) {
        const line = buffer.slice(0, end);
        if (!device.address && line.startsWith(mode + " ")) {
          device.address = line.slice(mode.length + 1);
          resolve();
        } else {
          device.lines.push(line);
        }
      }
    });
  });
  return device;
}

// Makes a linked lane ask its shop server something: an article scanned on the kiosk socket is
// looked up in the shop's catalogue.
async function askShop(context, lane) {
  const kiosk = await context.newPage();
  await kiosk.goto(lane.url + "/healthz");
  await kiosk.evaluate(async () => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    ws.send(JSON.stringify({ action: "start" }));
    ws.send(JSON.stringify({ action: "addSKU", sku: "no-such-article" }));
    await new Promise((resolve) => setTimeout(resolve, 500));
    ws.close();
  });
  await kiosk.close();
}

// Holds the page's requests to the path until the returned release is called; held() tells
// when one is waiting.
async function hold(page, pattern) {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  let waiting = false;
  await page.route(pattern, async (route) => {
    waiting = true;
    await gate;
    await route.continue();
  });
  return { release: () => release(), held: () => waiting };
}

async function until(what, ok, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const got = await ok();
    if (got) return got;
    if (Date.now() > deadline) throw new Error("waited in vain for " + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test("one working copy across the tabs; the shop card saved reaches the kiosk; only the edit's keys, numbers as numbers", async (t) => {
  const c = await openConsole(t);
  const { page, errors, lane, context, edits } = c;
  const fetches = [];
  page.on("request", (r) => {
    if (r.method() === "GET" && new URL(r.url()).pathname === "/api/manager/settings") fetches.push(r.url());
  });
  await showTab(page, "Подключение и оборудование");
  await page.getByRole("heading", { name: "Экран и поведение кассы" }).waitFor();
  await dock(page).getByText("Изменения ещё не сохранены", { exact: true }).waitFor();
  await dock(page).getByText("Изменения экрана применяются сразу, системные — после перезапуска КСО.").waitFor();
  const before = await settingsDoc(context, lane);

  // The shop card as the document holds it.
  assert.equal(await page.getByLabel("Название магазина").inputValue(), before.storeName);
  assert.equal(await page.getByLabel("Часовой пояс").getAttribute("placeholder"), "Asia/Almaty");
  assert.equal(await page.getByLabel("Касса открывается").inputValue(), before.opensAt);
  assert.equal(await page.getByLabel("Лимит товаров в корзине").inputValue(), String(before.maxBasketItems));
  assert.deepEqual(await page.getByLabel("Ручной ввод веса").locator("option").allTextContents(), [
    "Только этикетка с весов",
    "Только сотрудник",
    "Покупатель",
  ]);
  const languages = page.getByRole("group", { name: "Языки на экране приветствия" });
  assert.deepEqual(await languages.getByRole("button").allTextContents(), ["Қазақша", "Русский", "English"].map((x) => x));
  const bags = page.getByRole("group", { name: "Предлагать пакет перед оплатой" });
  assert.deepEqual(
    (await bags.getByRole("button").allTextContents()).map((x) => x.trim()),
    before.bagChoices.map((b) => `${b.name} · ${b.price} ₸`),
  );
  for (const name of ["Показывать весь прайс в каталоге", "Экранный сканер для демонстрации", "Полноэкранный режим КСО", "Блокировать системные сочетания"]) {
    await page.getByRole("switch", { name }).waitFor();
  }
  await shot(page, "54-settings.png");

  // Changes on two tabs, kept while moving between the four.
  await page.getByLabel("Название магазина").fill("Береке на Абая");
  await page.getByLabel("Лимит товаров в корзине").fill("");
  await languages.getByRole("button", { name: "Қазақша" }).click(); // off
  await languages.getByRole("button", { name: "Қазақша" }).click(); // on again, now last
  assert.equal(await languages.getByRole("button", { name: "Қазақша" }).getAttribute("aria-pressed"), "true");
  await bags.getByRole("button").first().click(); // the first bag no longer offered
  await showTab(page, "Оборудование");
  await page.getByLabel("Скорость").fill("19200");
  await showTab(page, "Оформление");
  await showTab(page, "Подключение и оборудование");
  assert.equal(await page.getByLabel("Название магазина").inputValue(), "Береке на Абая", "kept across the tabs");
  assert.equal(fetches.length, 1, "the document is fetched once for the four tabs");

  await saveSettings(page);
  checkEdits(edits);
  const sent = edits.at(-1);
  assert.equal(sent.storeName, "Береке на Абая");
  assert.equal(sent.lampBaud, 19200);
  assert.equal(sent.maxBasketItems, 0, "an emptied number is 0");
  assert.deepEqual(sent.languages, ["ru", "en", "kk"]);
  assert.deepEqual(sent.bagSkus, before.bagSkus.slice(1));
  assert.equal(sent.serverToken, "", "the short code field starts empty");
  assert.ok(!("password" in sent.kkm), "an empty fiscal password is not sent");
  assert.equal(sent.newToken, false);
  assert.deepEqual(sent.theme, {});

  const after = await settingsDoc(context, lane);
  assert.equal(after.storeName, "Береке на Абая");
  assert.equal(after.lampBaud, 19200);
  assert.deepEqual(after.languages, ["ru", "en", "kk"]);

  // The kiosk's welcome screen: the name and the buttons in the order chosen.
  const kiosk = await context.newPage();
  await kiosk.goto(lane.url + "/");
  await kiosk.locator(".welcome .store").getByText("Береке на Абая", { exact: true }).waitFor();
  assert.deepEqual(await kiosk.locator(".welcome .lang").evaluateAll((b) => b.map((x) => x.dataset.language)), ["ru", "en", "kk"]);
  await kiosk.close();

  // Leaving the settings for another screen drops what was not saved.
  await page.getByLabel("Название магазина").fill("не сохранится");
  await showTab(page, "Журнал действий");
  await showTab(page, "Подключение и оборудование");
  assert.equal(await page.getByLabel("Название магазина").inputValue(), "Береке на Абая");
  assert.equal(fetches.length, 2, "a fresh copy after another screen");

  // A refusal shows the lane's text in the dock and keeps the copy.
  await page.getByLabel("Часовой пояс").fill("Nowhere/Atlantis");
  await dock(page).getByRole("button", { name: "Сохранить настройки" }).click();
  const refusal = dock(page).locator(".ms-dock-message.m-error");
  await refusal.waitFor();
  assert.notEqual((await refusal.textContent()).trim(), "Настройки сохранены");
  assert.equal(await page.getByLabel("Часовой пояс").inputValue(), "Nowhere/Atlantis");
  assert.equal((await settingsDoc(context, lane)).timezone, before.timezone);
  checkEdits(edits);
  noConsoleErrors(assert, errors, [/status of 422/, /^422 for .*\/api\/manager\/settings$/]);
});

test("a stored shop server code survives a save with its field empty: the lane still speaks with it after a restart", async (t) => {
  // A shop server that answers nothing useful and remembers the key each request carries.
  const keys = [];
  const server = createServer((req, res) => {
    keys.push(req.headers.authorization || "");
    res.writeHead(404, { "Content-Type": "application/json" });
    res.end('{"error":"not_found"}');
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  const dir = await tempDir(t);
  const staff = [
    { id: "attendant-1", name: "Дана", barcode: ATTENDANT.badge, role: "attendant", pin: ATTENDANT.pin },
    { id: "manager-1", name: "Ерлан", barcode: MANAGER.badge, role: "manager", pin: MANAGER.pin },
  ];
  const shop = `http://127.0.0.1:${server.address().port}/`;
  await writeFile(join(dir, "config.json"), JSON.stringify({ server: { url: shop, token: "lane-key-1" }, staff }));
  const c = await openConsole(t, { dir });
  const { page, errors, lane, edits, context } = c;
  await askShop(context, lane);
  await until("the shop server asked with the stored key", () => keys.includes("Bearer lane-key-1"));
  await showTab(page, "Подключение и оборудование");
  await page.getByRole("heading", { name: "Подключение активно" }).waitFor();
  assert.equal(await page.getByLabel("Короткий код подключения").inputValue(), "", "a stored code never arrives");
  await saveSettings(page);
  checkEdits(edits);
  assert.equal(edits.at(-1).serverToken, "");
  // After a restart the lane still speaks with the code it had.
  await lane.stop();
  keys.length = 0;
  await lane.restart();
  await askShop(context, lane);
  await until("the shop server asked again after the restart", () => keys.length > 0);
  assert.ok(keys.every((k) => k === "Bearer lane-key-1"), JSON.stringify(keys));
  noConsoleErrors(assert, errors, [/status of 40[14]/]);
});

// The lane's stored configuration, read from its database with the sqlite3 program; null when
// this machine has no sqlite3.
function storedConfig(lane) {
  const read = spawnSync("sqlite3", [join(lane.dir, "data", "store.db"), "select document from configuration"], { encoding: "utf8" });
  if (read.error) return null;
  assert.equal(read.status, 0, read.stderr);
  return JSON.parse(read.stdout);
}

test("a stored fiscal password survives a save with its field empty, and is replaced by one typed", async (t) => {
  const c = await openConsole(t, { before: (context, lane) => putSettings(context, lane, { kkm: { kind: "", login: "kassir", password: "first-secret" } }) });
  const { page, errors, lane, edits } = c;
  const first = storedConfig(lane);
  if (!first) {
    t.skip("sqlite3 is not installed here");
    return;
  }
  const sealed = first.lane.kkm.password;
  assert.match(sealed, /^sealed:/, "stored sealed");
  assert.ok(!JSON.stringify(first).includes("first-secret"));
  await showTab(page, "Оборудование");
  assert.equal(await page.getByLabel("Пароль").inputValue(), "", "a stored password never arrives");
  await page.getByLabel("Логин").fill("kassir-2");
  await saveSettings(page);
  checkEdits(edits);
  // Sealed afresh by every save, the kept password is still there, as long as it was.
  const kept = storedConfig(lane).lane.kkm;
  assert.match(kept.password || "", /^sealed:/, "the stored password is kept");
  assert.equal(kept.password.length, sealed.length);

  await page.getByLabel("Пароль").fill("second-secret");
  await saveSettings(page);
  const replaced = storedConfig(lane);
  assert.match(replaced.lane.kkm.password, /^sealed:/);
  assert.equal(edits.at(-1).kkm.password, "second-secret");
  assert.ok(!JSON.stringify(replaced).includes("second-secret"));
  noConsoleErrors(assert, errors);
});

test("the fiscal card: Webkassa or none; a kind this build does not know is shown with the warning and Демонстрация", async (t) => {
  const c = await openConsole(t, { before: (context, lane) => putSettings(context, lane, { kkm: { kind: "ekassa", cashbox: "ZNM-7" } }) });
  const { page, errors, edits } = c;
  await showTab(page, "Оборудование");
  const card = page.locator(".m-card").filter({ has: page.getByRole("heading", { name: "Фискальная касса" }) });
  await card.getByText("«ekassa» не поддерживается этой сборкой — чеки имитируются").waitFor();
  assert.equal(await card.locator(".m-pill").textContent(), "Демонстрация");
  const kind = card.getByLabel("Фискальная служба");
  assert.equal(await kind.inputValue(), "ekassa", "the stored kind as it is");
  assert.deepEqual(await kind.locator("option").evaluateAll((o) => o.map((x) => [x.value, x.textContent])), [
    ["", "Не указана — демонстрация"],
    ["webkassa", "Webkassa"],
    ["ekassa", "ekassa"],
  ]);
  assert.equal(await card.getByLabel("Номер кассы в службе").inputValue(), "ZNM-7");
  assert.equal(await card.getByLabel("Пароль").getAttribute("type"), "password");
  await shot(page, "54-devices.png");

  const cases = [
    ["webkassa", "Настроена", false],
    ["", "Демонстрация", false],
  ];
  for (const [value, pill, warned] of cases) {
    await kind.selectOption(value);
    assert.equal(await card.locator(".m-pill").textContent(), pill, value);
    assert.equal(await card.locator(".ms-unknown-kind").count(), warned ? 1 : 0, value);
  }
  // A password typed is sent as typed; the VAT percentage as a number.
  await kind.selectOption("");
  await card.getByLabel("Пароль").fill("s3cret");
  await card.getByLabel("Ставка НДС, %").fill("12");
  await saveSettings(page);
  checkEdits(edits);
  assert.equal(edits.at(-1).kkm.password, "s3cret");
  assert.equal(edits.at(-1).kkm.vatPercent, 12);
  noConsoleErrors(assert, errors);
});

test("a new Kaspi terminal: Сохранить и проверить saves first, Нужен доступ, Получить доступ, then Проверить связь", async (t) => {
  const kaspi = await startDevice(t, "kaspi");
  const c = await openConsole(t);
  const { page, errors, calls, edits, lane, context } = c;
  await showTab(page, "Оборудование");
  const card = page.locator(".m-card").filter({ has: page.getByRole("heading", { name: "Платёжные терминалы" }) });
  await card.getByText("Терминала нет", { exact: true }).waitFor();
  await card.getByText("Платежи имитируются — удобно только для демонстрации.").waitFor();
  // A fiscal record without a service reads as the simulated register.
  const service = page.getByLabel("Фискальная служба");
  assert.equal(await service.evaluate((s) => s.selectedOptions[0] && s.selectedOptions[0].textContent), "Не указана — демонстрация");
  await card.getByRole("button", { name: "+ Добавить терминал" }).click();
  const block = card.locator(".ms-terminal");
  assert.equal(await block.getByLabel("Имя").inputValue(), "terminal-1");
  assert.equal(await block.getByLabel("Тип").inputValue(), "kaspi");
  assert.equal(await block.locator(".ms-terminal-state").textContent(), "Не проверен");
  await block.getByLabel("Адрес").fill(" " + kaspi.address + " ");

  const check = block.getByRole("button", { name: "Сохранить и проверить" });
  // A save the lane refuses (a time zone typed on the other tab) checks nothing.
  await showTab(page, "Подключение и оборудование");
  const zone = await page.getByLabel("Часовой пояс").inputValue();
  await page.getByLabel("Часовой пояс").fill("Nowhere/Atlantis");
  await showTab(page, "Оборудование");
  calls.length = 0;
  await check.click();
  await dock(page).locator(".ms-dock-message.m-error").waitFor();
  assert.deepEqual(calls.filter((x) => !x.startsWith("GET")), ["PUT /api/manager/settings"]);
  assert.equal(await block.locator(".ms-terminal-state").textContent(), "Не проверен");
  await block.getByRole("button", { name: "Сохранить и проверить" }).waitFor();
  await showTab(page, "Подключение и оборудование");
  await page.getByLabel("Часовой пояс").fill(zone);
  await showTab(page, "Оборудование");

  calls.length = 0;
  await check.click();
  await block.locator(".ms-terminal-state").getByText("Нужен доступ", { exact: true }).waitFor();
  assert.deepEqual(calls.filter((x) => !x.startsWith("GET")), ["PUT /api/manager/settings", "POST /api/manager/terminal/check"]);
  checkEdits(edits);
  assert.deepEqual(edits.at(-1).terminals, [{ name: "terminal-1", kind: "kaspi", addr: kaspi.address }]);
  await block.getByText("Нажмите «Получить доступ», а затем «Разрешить» на экране самого терминала.", { exact: false }).waitFor();
  assert.ok(kaspi.lines.includes("request /v2/deviceinfo"), kaspi.lines.join("\n"));
  await shot(page, "54-terminal.png");

  await block.getByRole("button", { name: "Получить доступ" }).click();
  await block.getByRole("button", { name: "Проверить связь" }).waitFor();
  await until("the registration reached the terminal", () => kaspi.lines.includes("request /v2/register"));
  assert.equal(calls.filter((x) => x === "PUT /api/manager/settings").length, 1, "a saved terminal is not saved again");

  await block.getByRole("button", { name: "Проверить связь" }).click();
  await block.locator(".ms-terminal-state").getByText("Отвечает", { exact: true }).waitFor();

  // The lane has it under its name, and "Удалить" takes it out of the copy only.
  const stored = await settingsDoc(context, lane);
  assert.deepEqual(stored.terminals.map((x) => [x.name, x.kind, x.addr]), [["terminal-1", "kaspi", kaspi.address]]);
  await block.getByRole("button", { name: "Удалить" }).click();
  await card.getByText("Терминала нет", { exact: true }).waitFor();
  assert.equal((await settingsDoc(context, lane)).terminals.length, 1);
  noConsoleErrors(assert, errors, [/status of 422/, /^422 for .*\/api\/manager\/settings$/]);
});

test("a stored terminal that does not answer: Не отвечает with the advice; a refused request changes no view", async (t) => {
  const c = await openConsole(t, { before: (context, lane) => putSettings(context, lane, { terminals: [{ name: "зал", kind: "kaspi", addr: "127.0.0.1:1" }] }) });
  const { page, errors, calls } = c;
  await showTab(page, "Оборудование");
  const block = page.locator(".ms-terminal");
  assert.equal(await block.getByLabel("Имя").inputValue(), "зал");
  const check = block.getByRole("button", { name: "Проверить связь" });
  calls.length = 0;
  const held = await hold(page, "**/api/manager/terminal/check");
  await check.click();
  await until("the check sent", held.held);
  // One action at a time: every button of the card waits, the running one says so.
  await block.getByRole("button", { name: "Проверяю…" }).waitFor();
  for (const name of ["Проверяю…", "Получить доступ", "Удалить"]) assert.ok(await block.getByRole("button", { name }).isDisabled(), name);
  assert.ok(await page.getByRole("button", { name: "+ Добавить терминал" }).isDisabled());
  held.release();
  await block.locator(".ms-terminal-state").getByText("Не отвечает", { exact: true }).waitFor();
  await page.unroute("**/api/manager/terminal/check");
  assert.equal(await check.isDisabled(), false);
  assert.deepEqual(calls.filter((x) => !x.startsWith("GET")), ["POST /api/manager/terminal/check"], "a stored terminal is not saved first");
  const advice = await block.locator(".ms-terminal-detail").textContent();
  assert.match(advice, /^127\.0\.0\.1:1 /);

  // The lane's own route does not fail like this on demand: the refusal is the test's.
  await page.route("**/api/manager/terminal/register", (route) =>
    route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"не настроено"}' }),
  );
  await block.getByRole("button", { name: "Получить доступ" }).click();
  await page.getByRole("alert").getByText("не настроено", { exact: true }).waitFor();
  assert.equal(await block.locator(".ms-terminal-state").textContent(), "Не отвечает");
  assert.equal(await block.locator(".ms-terminal-detail").textContent(), advice);
  noConsoleErrors(assert, errors, [/status of 503/, /^503 for .*\/api\/manager\/terminal\/register$/]);
});

test("the lamp on a pseudo-terminal: the ports, a port saved, the four test states and the reset", async (t) => {
  const pty = await startDevice(t, "pty");
  const c = await openConsole(t);
  const { page, errors, lane, context, edits } = c;
  await showTab(page, "Оборудование");
  const card = page.locator(".m-card").filter({ has: page.getByRole("heading", { name: "Световой столб" }) });
  const result = card.locator(".m-result");

  // This machine's ports, or the hint when it has none.
  const ports = (await (await context.request.get(lane.url + "/api/manager/lamp/ports")).json()).ports;
  if (ports.length === 0) {
    await card.getByText("Последовательных портов не видно — проверьте кабель и драйвер CH340").waitFor();
  } else {
    await card.getByText("Найденные порты", { exact: true }).waitFor();
    assert.deepEqual(await card.locator(".ms-port > span:first-child").allTextContents(), ports.map((p) => p.name));
    await card.locator(".ms-port").first().click();
    assert.equal(await card.getByLabel("COM-порт").inputValue(), ports[0].name);
  }

  // No port saved yet: the lane's refusal.
  await card.getByRole("button", { name: "Зелёный" }).click();
  await result.waitFor();
  assert.notEqual(await result.textContent(), "Команда отправлена — посмотрите на лампу");

  await card.getByLabel("COM-порт").fill(pty.address);
  await saveSettings(page);
  checkEdits(edits);
  assert.equal(edits.at(-1).lampPort, pty.address);
  // The lane lights the lamp green as soon as it has it, and a state the lamp already shows is
  // not written again: green comes last.
  const states = [
    ["Жёлтый", "YELLOW#FFAA00Y"],
    ["Красный", "RED#FF0000R"],
    ["Погасить", "OFF#000000O"],
    ["Зелёный", "GREEN#00FF00G"],
  ];
  for (const [button, bytes] of states) {
    const from = pty.lines.length;
    await card.getByRole("button", { name: button, exact: true }).click();
    await result.getByText("Команда отправлена — посмотрите на лампу", { exact: true }).waitFor();
    const written = await until(button, () => {
      const text = pty.lines.slice(from).map((l) => l.replace(/^read /, "")).join("");
      return text.includes(bytes) ? text : "";
    });
    assert.ok(written.includes(bytes), button);
  }
  const held = await hold(page, "**/api/manager/lamp/reset");
  await card.getByRole("button", { name: "Перезапустить плату" }).click();
  await until("the reset sent", held.held);
  for (const name of ["Перезапустить плату", "Зелёный", "Жёлтый", "Красный", "Погасить", "Найти порты"]) {
    assert.ok(await card.getByRole("button", { name, exact: true }).isDisabled(), name);
  }
  held.release();
  await result.getByText("Плата перезапущена", { exact: true }).waitFor();
  assert.equal(await card.getByRole("button", { name: "Зелёный" }).isDisabled(), false);
  noConsoleErrors(assert, errors);
});

test("a lane without serial ports: the CH340 hint, and Найти порты asks again", async (t) => {
  const c = await openConsole(t);
  const { page, errors } = c;
  // This machine's ports are what they are: the empty list is the test's.
  let asked = 0;
  await page.route("**/api/manager/lamp/ports", (route) => {
    asked++;
    route.fulfill({ status: 200, contentType: "application/json", body: '{"ports":[]}' });
  });
  await showTab(page, "Оборудование");
  const card = page.locator(".m-card").filter({ has: page.getByRole("heading", { name: "Световой столб" }) });
  await card.getByText("Последовательных портов не видно — проверьте кабель и драйвер CH340").waitFor();
  await card.getByRole("button", { name: "Найти порты" }).click();
  await until("the ports asked again", () => asked === 2);
  await card.getByRole("button", { name: "Найти порты" }).waitFor();
  assert.equal(await card.getByText("Найденные порты").count(), 0);
  noConsoleErrors(assert, errors);
});

test("the lamp card's result line for each reply of the reset and the test", async (t) => {
  const c = await openConsole(t);
  const { page, errors } = c;
  await showTab(page, "Оборудование");
  const card = page.locator(".m-card").filter({ has: page.getByRole("heading", { name: "Световой столб" }) });
  const result = card.locator(".m-result");
  // The lane answers these only as its lamp makes it: the replies are the test's.
  const cases = [
    ["Перезапустить плату", "reset", 200, { ok: true }, "Плата перезапущена"],
    ["Перезапустить плату", "reset", 200, { ok: false, error: "COM7: порт занят" }, "COM7: порт занят"],
    ["Перезапустить плату", "reset", 200, { ok: false }, "Не удалось перезапустить плату"],
    ["Жёлтый", "test", 200, { ok: true }, "Команда отправлена — посмотрите на лампу"],
    ["Красный", "test", 200, { ok: false, error: "лампа молчит" }, "лампа молчит"],
    ["Погасить", "test", 200, { ok: false }, "Лампа не ответила"],
    ["Зелёный", "test", 503, { error: "не настроено" }, "не настроено"],
  ];
  for (const [button, route, status, body, want] of cases) {
    await page.route("**/api/manager/lamp/" + route, (r) => r.fulfill({ status, contentType: "application/json", body: JSON.stringify(body) }));
    await card.getByRole("button", { name: button, exact: true }).click();
    await result.getByText(want, { exact: true }).waitFor();
    await page.unroute("**/api/manager/lamp/" + route);
  }
  noConsoleErrors(assert, errors, [/status of 503/, /^503 for .*\/api\/manager\/lamp\/test$/]);
});

test("the import key: made by a save and shown once, then only its mask; the network card", async (t) => {
  const c = await openConsole(t);
  const { page, errors, edits } = c;
  await showTab(page, "Сеть и сервер");
  await page.getByRole("heading", { name: "Автономная касса" }).waitFor();
  await page.getByText("Локальные настройки", { exact: true }).waitFor();
  await page.getByText("Изменения подключения требуют перезапуска").waitFor();
  const key = page.getByLabel("Ключ выгрузки из 1С");
  const mask = await key.inputValue();
  assert.match(mask, /^….{4}$/);
  assert.equal(await key.getAttribute("readonly"), "");
  await shot(page, "54-network.png");

  await page.getByRole("switch", { name: "Создать новый ключ при сохранении" }).check();
  const replied = page.waitForResponse((r) => r.request().method() === "PUT" && r.url().endsWith("/api/manager/settings"));
  await saveSettings(page);
  const made = (await (await replied).json()).importToken;
  assert.ok(made && made.length > 4, "the save made a key");
  assert.equal(await key.inputValue(), made, "shown in full right after the save");
  assert.equal(edits.at(-1).newToken, true);
  checkEdits(edits);
  assert.ok(await page.getByRole("switch", { name: "Создать новый ключ при сохранении" }).isChecked(), "stays on until turned off");

  await page.reload();
  await page.getByRole("heading", { name: "Статус кассы", level: 1 }).waitFor();
  await showTab(page, "Сеть и сервер");
  await until("the mask", async () => (await key.inputValue()) === "…" + made.slice(-4));
  assert.equal(await page.getByRole("switch", { name: "Создать новый ключ при сохранении" }).isChecked(), false);

  // A lane without a key: the lane's document is the test's here.
  await page.route("**/api/manager/settings", async (route) => {
    const reply = await route.fetch();
    route.fulfill({ response: reply, json: { ...(await reply.json()), importToken: "" } });
  });
  await page.reload();
  await page.getByRole("heading", { name: "Статус кассы", level: 1 }).waitFor();
  await showTab(page, "Сеть и сервер");
  await until("не создан", async () => (await key.inputValue()) === "не создан");
  noConsoleErrors(assert, errors);
});

test("the colours: a colour changed, its contrast, × back to the default in the field and the preview, Вернуть как было", async (t) => {
  const c = await openConsole(t, { before: (context, lane) => putSettings(context, lane, { theme: { "ink-2": "#777777" } }) });
  const { page, errors, edits } = c;
  await showTab(page, "Оформление");
  await page.getByRole("heading", { name: "Цвета экранов КСО" }).waitFor();
  const preview = page.getByRole("img", { name: "Пример экрана" });
  for (const text of ["Добро пожаловать", "2482.00 ₸", "Оплатить картой", "Нужен сотрудник", "Оплата отклонена"]) {
    await preview.getByText(text, { exact: true }).waitFor();
  }
  const row = (label) => page.getByRole("group", { name: label, exact: true });
  const field = (label) => row(label).locator('input[type="color"]');
  const previewVar = (name) => preview.evaluate((n, v) => n.style.getPropertyValue(v), name);

  // Defaults for what the shop has not set, its own value for what it has.
  assert.equal(await field("Акцент").inputValue(), "#238047");
  assert.equal(await field("Второстепенный текст").inputValue(), "#777777");
  assert.equal(await previewVar("--ink-2"), "#777777");
  assert.equal(await row("Акцент").getByRole("button", { name: "×" }).isDisabled(), true);
  // The text on the accent against the default accent: #ffffff on #238047.
  const mark = row("Текст на акценте").locator(".ms-contrast");
  assert.equal(await mark.textContent(), "4.9:1 · читается хорошо");
  assert.match(await mark.getAttribute("class"), /\bgood\b/);
  await shot(page, "54-theme.png");

  // A lighter accent: the white text on it no longer reads.
  await field("Акцент").fill("#7fd39a");
  assert.match(await mark.textContent(), /^\d\.\d:1 · слабый контраст$/);
  assert.match(await mark.getAttribute("class"), /\bbad\b/);
  assert.equal(await previewVar("--accent"), "#7fd39a");
  // A colour without a pair shows no ratio.
  assert.equal(await row("Акцент").locator(".ms-contrast").textContent(), "");

  // × brings the default back in the field and the preview.
  await row("Акцент").getByRole("button", { name: "×" }).click();
  assert.equal(await field("Акцент").inputValue(), "#238047");
  assert.equal(await previewVar("--accent"), "#238047");
  assert.equal(await mark.textContent(), "4.9:1 · читается хорошо");

  await field("Фон").fill("#fafafa");
  const held = await hold(page, "**/api/manager/settings");
  await dock(page).getByRole("button", { name: "Сохранить настройки" }).click();
  await until("the save sent", held.held);
  assert.ok(await dock(page).getByRole("button", { name: "Сохраняю…" }).isDisabled());
  held.release();
  await dock(page).getByText("Настройки сохранены", { exact: true }).waitFor();
  await page.unroute("**/api/manager/settings");
  checkEdits(edits);
  assert.deepEqual(edits.at(-1).theme, { "ink-2": "#777777", bg: "#fafafa" });

  await page.getByRole("button", { name: "Вернуть как было" }).click();
  assert.equal(await field("Второстепенный текст").inputValue(), "#59615c");
  assert.equal(await previewVar("--bg"), "#f2f4f1");
  await saveSettings(page);
  assert.deepEqual(edits.at(-1).theme, {});
  noConsoleErrors(assert, errors);
});

test("a lane managed by the shop server: one tab with the connection, the fiscal facts, the terminals unedited and the lamp", async (t) => {
  const server = createServer((req, res) => {
    res.writeHead(404, { "Content-Type": "application/json" });
    res.end('{"error":"not_found"}');
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  const dir = await tempDir(t);
  const staff = [
    { id: "attendant-1", name: "Дана", barcode: ATTENDANT.badge, role: "attendant", pin: ATTENDANT.pin },
    { id: "manager-1", name: "Ерлан", barcode: MANAGER.badge, role: "manager", pin: MANAGER.pin },
  ];
  const shop = `http://127.0.0.1:${server.address().port}/`;
  const lane = { kkm: { kind: "webkassa", cashbox: "SWK-0001", serial: "ZN-42" }, terminals: [{ name: "зал", kind: "simulator" }] };
  await writeFile(join(dir, "config.json"), JSON.stringify({ server: { url: shop, token: "lane-key" }, staff, lane }));
  const c = await openConsole(t, { dir });
  const { page, errors } = c;
  await showTab(page, "Подключение и оборудование");
  const headings = await page.locator(".m-card h2").allTextContents();
  assert.deepEqual(headings, ["Подключение активно", "Фискальная касса", "Платёжные терминалы", "Световой столб"]);
  await page.getByText("Управляется сервером", { exact: true }).waitFor();

  const fiscal = page.locator(".m-card").filter({ has: page.getByRole("heading", { name: "Фискальная касса" }) });
  await fiscal.getByText("Реквизиты пришли с сервера магазина и здесь доступны для проверки.").waitFor();
  const facts = await fiscal.locator(".m-fact").evaluateAll((n) => n.map((x) => [x.querySelector("dt").textContent, x.querySelector("dd").textContent]));
  assert.deepEqual(facts, [
    ["Служба", "webkassa"],
    ["Адрес службы", "по умолчанию"],
    ["Номер кассы", "SWK-0001"],
    ["Заводской номер", "ZN-42"],
  ]);
  assert.equal(await fiscal.locator(".m-pill").textContent(), "Настроена");
  assert.equal(await fiscal.locator("input, select").count(), 0, "nothing to edit");

  const terminals = page.locator(".m-card").filter({ has: page.getByRole("heading", { name: "Платёжные терминалы" }) });
  await terminals.getByRole("heading", { name: "зал" }).waitFor();
  await terminals.getByText("Симулятор · симулятор", { exact: true }).waitFor();
  assert.equal(await terminals.locator("input, select").count(), 0);
  assert.equal(await terminals.getByRole("button", { name: "Удалить" }).count(), 0);
  assert.equal(await terminals.getByRole("button", { name: "+ Добавить терминал" }).count(), 0);
  await terminals.getByRole("button", { name: "Проверить связь" }).waitFor();
  await shot(page, "54-managed.png");
  noConsoleErrors(assert, errors, [/status of 40[14]/]);
});
