// The staff door on the customer page, against the real lane program and its built-in staff: the
// held corner and the shortcut, the keypad, the sign-in texts, badges, the signed-in step, the
// idle close, and leaving the kiosk browser as a manager.
import assert from "node:assert/strict";
import { chmod, mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { noConsoleErrors, openBrowser, recordCommands, sentCommands, startLane, tempDir } from "./harness.mjs";

const MANAGER = { pin: process.env.LANE_MANAGER_PIN, badge: process.env.LANE_MANAGER_BADGE };
const ATTENDANT = { pin: process.env.LANE_ATTENDANT_PIN, badge: process.env.LANE_ATTENDANT_BADGE };
if (!MANAGER.pin || !MANAGER.badge || !ATTENDANT.pin || !ATTENDANT.badge) {
  throw new Error("LANE_MANAGER_PIN, LANE_MANAGER_BADGE, LANE_ATTENDANT_PIN and LANE_ATTENDANT_BADGE name the built-in staff");
}

// A refused sign-in is the one error the console may show.
const REFUSED = [/status of 401/, /^401 for /];

// The sign-in bodies the page posts, as sent.
function recordLogins(page) {
  const posts = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && new URL(r.url()).pathname.startsWith("/api/")) posts.push({ path: new URL(r.url()).pathname, body: r.postData() });
  });
  return posts;
}

async function lanePage(t, { laneOptions, clock = false } = {}) {
  const lane = await startLane(t, [], laneOptions);
  const b = await openBrowser(t);
  const posts = recordLogins(b.page);
  await recordCommands(b.page);
  if (clock) await b.page.clock.install();
  await b.page.goto(lane.url + "/");
  await b.page.getByRole("button", { name: "Русский ›" }).waitFor();
  const door = b.page.getByRole("dialog", { name: "Вход для сотрудника" });
  return { lane, posts, door, ...b };
}

// Keys pressed as a keyboard-wedge scanner types them: all within a few milliseconds.
async function wedge(page, keys) {
  await page.evaluate((list) => {
    for (const key of list) window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  }, keys);
}

async function typePIN(door, pin) {
  for (const d of pin) await door.getByRole("button", { name: d, exact: true }).click();
}

const litDots = (door) => door.locator(".pin-dot.lit").count();

test("the corner opens the door after 1600 ms held, Ctrl+Alt+S opens and resets it, Escape and Отмена close it", async (t) => {
  const { page, door, errors } = await lanePage(t);
  const hold = async (ms) => {
    await page.mouse.move(40, 40);
    await page.mouse.down();
    await page.waitForTimeout(ms);
    await page.mouse.up();
  };
  await hold(900);
  await page.waitForTimeout(900);
  assert.equal(await door.count(), 0, "a shorter hold opens nothing");
  await hold(1800);
  await door.getByText("Код и PIN").waitFor();
  await door.getByText("Поднесите бейдж к сканеру или наберите свой код.").waitFor();
  await door.getByRole("button", { name: "Отмена" }).click();
  await door.waitFor({ state: "detached" });

  // The shortcut works from a text field too, and again on an open door starts it afresh.
  await page.getByRole("button", { name: "Русский ›" }).click();
  await page.getByRole("button", { name: "Нет штрих-кода" }).click();
  await page.getByPlaceholder("Поиск по названию").focus();
  await page.keyboard.press("Control+Alt+KeyS");
  await door.waitFor();
  await door.getByPlaceholder("КОД").fill("ABCDEF");
  await typePIN(door, "12");
  assert.equal(await litDots(door), 2);
  await page.keyboard.press("Control+Alt+KeyS");
  assert.equal(await door.getByPlaceholder("КОД").inputValue(), "");
  assert.equal(await litDots(door), 0);
  await page.locator("body").press("Escape");
  await door.waitFor({ state: "detached" });
  noConsoleErrors(assert, errors);
});

test("the keypad, the texts of refusals, badges, and the signed-in steps", async (t) => {
  const { page, door, posts, errors, lane } = await lanePage(t);
  await page.keyboard.press("Control+Alt+KeyS");
  const ok = door.getByRole("button", { name: "✓" });
  await door.getByPlaceholder("КОД").fill("ZZZZZZ");
  await typePIN(door, "123");
  assert.equal(await ok.isDisabled(), true, "3 digits are not a PIN");
  await typePIN(door, "456789");
  assert.equal(await litDots(door), 8, "at most 8 digits");
  await door.getByRole("button", { name: "⌫" }).click();
  assert.equal(await litDots(door), 7);
  await ok.click();
  await door.getByText("Неверный PIN").waitFor();
  assert.equal(await litDots(door), 0, "a refusal clears the PIN");
  assert.deepEqual(posts.at(-1), { path: "/api/login", body: '{"uid":"ZZZZZZ","pin":"1234567"}' });

  // A badge before the PIN is kept, and nothing goes to the lane until the PIN is there; its
  // first character, typed after a pause, is not taken for a PIN digit.
  await door.getByPlaceholder("КОД").fill("");
  await page.locator("body").click({ position: { x: 600, y: 10 } });
  const before = posts.length;
  await wedge(page, [...MANAGER.badge, "Enter"]);
  await door.getByText("Бейдж принят. Теперь введите PIN.").waitFor();
  assert.equal(posts.length, before, "a badge without a PIN posts nothing");
  assert.equal(await litDots(door), 0);
  assert.equal(await ok.isDisabled(), true);
  await typePIN(door, MANAGER.pin);
  await ok.click();
  await door.getByText("менеджер", { exact: true }).waitFor();
  assert.deepEqual(posts.slice(before), [{ path: "/api/login", body: JSON.stringify({ badge: MANAGER.badge, pin: MANAGER.pin }) }]);
  await door.getByRole("button", { name: "Консоль сотрудника" }).waitFor();
  await door.getByRole("button", { name: "Экраны менеджера" }).waitFor();
  assert.equal(await door.getByRole("button", { name: "Выйти из полноэкранного режима" }).count(), 0, "not in a kiosk window");
  assert.deepEqual((await sentCommands(page)).filter((c) => c.action === "scan"), [], "the scanner reader is off while the door is open");

  // Ctrl+Alt+S on a signed-in door goes back to the sign-in step and signs the member out.
  const signedOut = page.waitForRequest((r) => r.url().endsWith("/api/logout"));
  await page.keyboard.press("Control+Alt+KeyS");
  await door.getByText("Код и PIN").waitFor();
  await signedOut;

  // A badge scanned after the PIN signs in at once; a refused one has its own text.
  await typePIN(door, "0000");
  await page.locator("body").click({ position: { x: 600, y: 10 } });
  await wedge(page, [..."7NOSUCHBADGE", "Enter"]);
  await door.getByText("Бейдж или PIN не подошли").waitFor();
  assert.deepEqual(posts.at(-1), { path: "/api/login", body: '{"badge":"7NOSUCHBADGE","pin":"0000"}' });
  assert.equal(await litDots(door), 0);

  // A lock-out and a lost lane, as the lane would answer them.
  const replies = [{ status: 429, json: { error: "locked_out" } }, "abort"];
  await page.route("**/api/login", (route) => {
    const reply = replies.shift();
    return reply === "abort" ? route.abort() : route.fulfill(reply);
  });
  for (const text of ["Слишком много попыток. Подождите пять минут.", "Нет связи с кассой"]) {
    await door.getByPlaceholder("КОД").fill("ABCDEF");
    await typePIN(door, "1111");
    await ok.click();
    await door.getByText(text).waitFor();
  }
  assert.equal(await litDots(door), 4, "a lost request keeps the PIN");
  await page.unroute("**/api/login");

  // An attendant's door leads to the attendant console only, telling it where it came from.
  await page.route("**/attendant", (route) => route.fulfill({ contentType: "text/html", body: "<title>attendant</title>" }));
  await page.keyboard.press("Control+Alt+KeyS");
  await typePIN(door, ATTENDANT.pin);
  await page.locator("body").click({ position: { x: 600, y: 10 } });
  await wedge(page, [...ATTENDANT.badge, "Enter"]);
  await door.getByText("сотрудник", { exact: true }).waitFor();
  assert.equal(await door.getByRole("button", { name: "Экраны менеджера" }).count(), 0);
  assert.equal(await door.getByRole("button", { name: "Выйти из полноэкранного режима" }).count(), 0);
  await door.getByRole("button", { name: "Консоль сотрудника" }).click();
  await page.waitForURL(lane.url + "/attendant");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("orvel.fromLane")), "1");
  const session = await page.evaluate(() => fetch("/api/session").then((r) => r.json()));
  assert.equal(session.role, "attendant", "the door's sign-in carries over to the console");
  noConsoleErrors(assert, errors, [...REFUSED, /status of 429/, /^429 for /, /ERR_FAILED/]);
});

test("a minute without input closes the door and signs the member out", async (t) => {
  const { page, door, posts, errors } = await lanePage(t, { clock: true });
  await page.keyboard.press("Control+Alt+KeyS");
  await door.waitFor();
  await page.clock.runFor(59000);
  await typePIN(door, "1");
  await page.clock.runFor(59000);
  assert.equal(await door.count(), 1, "a keypad press starts the minute again");
  await page.clock.runFor(2000);
  await door.waitFor({ state: "detached" });
  assert.equal(posts.filter((p) => p.path === "/api/logout").length, 0, "nobody had signed in");

  await page.keyboard.press("Control+Alt+KeyS");
  await typePIN(door, MANAGER.pin);
  await page.locator("body").click({ position: { x: 600, y: 10 } });
  await wedge(page, [...MANAGER.badge, "Enter"]);
  await door.getByText("менеджер", { exact: true }).waitFor();
  const signedOut = page.waitForRequest((r) => r.url().endsWith("/api/logout"));
  await page.clock.runFor(60000);
  await door.waitFor({ state: "detached" });
  await signedOut;
  const session = await page.evaluate(() => fetch("/api/session").then((r) => r.status));
  assert.equal(session, 401, "signed out");
  noConsoleErrors(assert, errors, [/status of 401/, /^401 for .*\/api\/session/]);
});

// A fake kiosk browser for the lane to start: it notes its process id and waits to be ended.
async function fakeChromium(t) {
  const dir = await tempDir(t);
  const bin = join(dir, "bin");
  await mkdir(bin);
  const pidFile = join(dir, "chromium.pid");
  await writeFile(join(bin, "chromium"), `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 600\n`);
  await chmod(join(bin, "chromium"), 0o755);
  return { env: { PATH: `${bin}:${process.env.PATH}`, XDG_CACHE_HOME: join(dir, "cache") }, pidFile };
}

function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test("a manager leaves the kiosk browser from the door; an attendant is not offered it", async (t) => {
  const fake = await fakeChromium(t);
  const { page, door, posts, lane, errors } = await lanePage(t, { laneOptions: { screen: true, env: fake.env } });
  const pid = Number((await readFile(fake.pidFile, "utf8")).trim());
  t.after(() => running(pid) && process.kill(pid, "SIGKILL"));
  assert.ok(running(pid), "the lane started its kiosk browser");

  await page.keyboard.press("Control+Alt+KeyS");
  await typePIN(door, ATTENDANT.pin);
  await page.locator("body").click({ position: { x: 600, y: 10 } });
  await wedge(page, [...ATTENDANT.badge, "Enter"]);
  await door.getByText("сотрудник", { exact: true }).waitFor();
  assert.equal(await door.getByRole("button", { name: "Выйти из полноэкранного режима" }).count(), 0);

  await page.keyboard.press("Control+Alt+KeyS");
  await typePIN(door, MANAGER.pin);
  await page.locator("body").click({ position: { x: 600, y: 10 } });
  await wedge(page, [...MANAGER.badge, "Enter"]);
  const leave = door.getByRole("button", { name: "Выйти из полноэкранного режима" });
  await leave.waitFor();
  const uid = await page.evaluate(() => fetch("/api/session").then((r) => r.json()).then((s) => s.uid));
  assert.match(uid, /^[A-Z0-9]{6}$/);

  // The lane's other answers, as it would give them.
  const replies = [{ status: 403, json: { error: "manager_only" } }, { status: 501, json: { error: "not_kiosk" } }, "abort"];
  await page.route("**/api/kiosk/exit", async (route) => {
    const reply = replies.shift();
    return reply === "abort" ? route.abort() : route.fulfill(reply);
  });
  for (const text of ["Это может только менеджер", "Касса не в полноэкранном режиме", "Нет связи с кассой"]) {
    await leave.click();
    await door.getByText(text).waitFor();
  }
  await page.unroute("**/api/kiosk/exit");

  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/api/kiosk/exit", async (route) => {
    await held;
    return route.continue();
  });
  await leave.click();
  await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent.includes("Выйти из полноэкранного режима") && b.disabled));
  release();
  await door.getByText("Окно закрывается…").waitFor();
  assert.equal(posts.at(-1).body, JSON.stringify({ uid, pin: MANAGER.pin }), "the member's code with the PIN typed at the door");
  const deadline = Date.now() + 10000;
  while (running(pid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.equal(running(pid), false, "the kiosk browser was ended");
  assert.match(lane.output, /kiosk browser closed from the screen/);
  noConsoleErrors(assert, errors, [/status of (403|501)/, /^(403|501) for /, /ERR_FAILED/]);
});
