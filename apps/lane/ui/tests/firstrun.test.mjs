// The first-run screen against the real lane program started in first run: the choice, both
// forms and their checks, the standalone shop's code and PIN shown once and then used at the
// staff door, and a shop-server join with its restart.
import assert from "node:assert/strict";
import { test } from "node:test";
import { noConsoleErrors, openBrowser, startLane } from "./harness.mjs";

// The bodies the page posts to path, as sent.
function recordPosts(page, path) {
  const posts = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && new URL(r.url()).pathname === path) {
      posts.push({ type: r.headers()["content-type"], body: r.postData() });
    }
  });
  return posts;
}

async function firstRun(t) {
  const lane = await startLane(t, [], { firstRun: true });
  const b = await openBrowser(t);
  const posts = recordPosts(b.page, "/api/setup");
  await b.page.goto(lane.url + "/");
  await b.page.getByText("Первый запуск · шаг 1 из 2").waitFor();
  return { lane, posts, ...b };
}

test("step 1's choice, the forms' checks, and a standalone shop whose manager then signs in", async (t) => {
  const { lane, page, errors, posts } = await firstRun(t);
  await page.getByRole("heading", { name: "Эта касса одна или в магазине есть сервер?" }).waitFor();
  await page.getByText("От этого зависит, где живут цены, правила и сотрудники. Ответ можно поменять позже, в настройках.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Русский ›" }).count(), 0, "no sale while in first run");

  // The shop-server form: address and code are needed; its lane number starts as "lane-1".
  await page.getByRole("button", { name: /02\s*Подключить к серверу магазина\s*всё общее приходит с сервера, касса становится терминалом/ }).click();
  await page.getByRole("heading", { name: "Где стоит сервер" }).waitFor();
  await page.getByText("Шаг 2 из 2").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.placeholder), "192.168.1.10:8090", "its first field has the focus");
  assert.equal(await page.getByLabel("Номер кассы").inputValue(), "lane-1");
  await page.getByLabel("Адрес сервера").fill("127.0.0.1:9");
  await page.getByRole("button", { name: "Подключить" }).click();
  await page.getByText("Нужны адрес сервера и ключ кассы").waitFor();
  await page.getByRole("button", { name: "Назад" }).click();
  await page.getByText("Первый запуск · шаг 1 из 2").waitFor();

  // The standalone form: both names are needed.
  await page.getByRole("button", { name: /01\s*Одна касса\s*цены, правила и сотрудники живут здесь/ }).click();
  await page.getByRole("heading", { name: "Как называется магазин" }).waitFor();
  await page.getByText("Касса создаст первого менеджера и один раз покажет его код и PIN.").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector("input")), true);
  await page.getByLabel("Название магазина").fill("Ромашка");
  await page.getByLabel("Ваше имя").fill("   ");
  await page.getByRole("button", { name: "Настроить" }).click();
  await page.getByText("Заполните оба поля").waitFor();
  assert.deepEqual(posts, [], "a form that fails its check sends nothing");

  // A refusal shows the lane's text, a reply without one its status, a lost request its error;
  // the form stays as filled.
  const replies = [{ status: 422, json: { error: "config: у первого сотрудника должно быть имя" } }, { status: 500, body: "oops" }, "abort"];
  await page.route("**/api/setup", (route) => {
    const reply = replies.shift();
    if (reply === "abort") return route.abort();
    return route.fulfill(reply);
  });
  await page.getByLabel("Ваше имя").fill("Айгерим");
  for (const text of ["config: у первого сотрудника должно быть имя", "HTTP 500"]) {
    await page.getByRole("button", { name: "Настроить" }).click();
    await page.locator(".fr-message").filter({ hasText: text }).waitFor();
  }
  await page.getByRole("button", { name: "Настроить" }).click();
  await page.waitForFunction(() => /fetch/i.test(document.querySelector(".fr-message").textContent));
  assert.equal(await page.getByLabel("Ваше имя").inputValue(), "Айгерим");
  await page.unroute("**/api/setup");
  posts.length = 0;

  await page.getByRole("button", { name: "Настроить" }).click();
  await page.getByRole("heading", { name: "Запишите это сейчас" }).waitFor();
  assert.deepEqual(posts, [{ type: "application/json", body: '{"mode":"standalone","store":"Ромашка","manager":"Айгерим"}' }]);
  await page.locator(".first-run").getByText("Готово", { exact: true }).waitFor();
  await page.getByText("PIN виден единственный раз — дальше он хранится только хэшем. Сфотографируйте экран, прежде чем нажать кнопку.").waitFor();
  await page.getByText("Восстановить PIN нельзя. Если потеряете — придётся заводить новую учётную запись.").waitFor();
  assert.equal(await page.locator(".fr-store").textContent(), "Ромашка");
  assert.equal(await page.locator(".fr-name").textContent(), "Айгерим");
  const uid = await page.locator(".fr-uid").textContent();
  const pin = await page.locator(".fr-pin").textContent();
  assert.match(uid, /^[A-Z0-9]{6}$/);
  assert.match(pin, /^[0-9]{4}$/);
  const state = await page.evaluate(() => fetch("/api/setup").then((r) => r.json()));
  assert.deepEqual(state, { needed: false });

  // The screen stays until the PIN is written down, whatever the lane pushes meanwhile.
  await page.waitForTimeout(300);
  await page.getByRole("heading", { name: "Запишите это сейчас" }).waitFor();
  await page.getByRole("button", { name: "Я записал" }).click();
  await page.getByRole("button", { name: "Русский ›" }).waitFor();
  await page.getByText("Ромашка").first().waitFor();

  // The new manager signs in at the staff door with that code and PIN.
  await page.keyboard.press("Control+Alt+KeyS");
  const door = page.getByRole("dialog", { name: "Вход для сотрудника" });
  await door.getByPlaceholder("КОД").fill(uid.toLowerCase());
  for (const d of pin) await door.getByRole("button", { name: d, exact: true }).click();
  await door.getByRole("button", { name: "✓" }).click();
  await door.getByText("менеджер", { exact: true }).waitFor();
  await door.getByRole("heading", { name: "Айгерим" }).waitFor();
  assert.ok(!lane.output.includes(pin), "the PIN reaches no log line");
  noConsoleErrors(assert, errors, [/status of (422|500)/, /^(422|500) for /, /ERR_FAILED/]);
});

test("a shop-server join: an empty lane number is sent as lane-1, then the restart", async (t) => {
  const { page, errors, posts } = await firstRun(t);
  await page.getByRole("button", { name: /Подключить к серверу магазина/ }).click();
  await page.getByText("Адрес и короткий код напечатаны в консоли сервера при его первом запуске. Номер кассы — любой, лишь бы у соседней был другой.").waitFor();
  assert.equal(await page.getByLabel("Код кассы").getAttribute("placeholder"), "ABCD-EFGH");
  await page.getByLabel("Адрес сервера").fill("127.0.0.1:9");
  await page.getByLabel("Код кассы").fill("WXYZ-KLMN");
  await page.getByLabel("Номер кассы").fill("  ");
  await page.getByLabel("Номер кассы").press("Enter");
  await page.getByRole("heading", { name: "Касса знает свой сервер" }).waitFor();
  assert.deepEqual(posts, [{ type: "application/json", body: '{"mode":"server","server":"127.0.0.1:9","token":"WXYZ-KLMN","laneId":"lane-1"}' }]);
  await page.getByText("Название магазина, цены, правила и сотрудники придут с сервера при первом соединении. Осталось перезапустить кассу.").waitFor();
  assert.equal(await page.locator(".fr-server").textContent(), "127.0.0.1:9");
  assert.equal(await page.locator(".fr-lane").textContent(), "lane-1");

  // The restart's answers as the lane gives them (a real restart would leave a copy of the
  // program running past the test): without a restart action the screen says to restart by
  // hand, a failed one tells its error, and either may be asked again.
  const restarts = [
    { status: 503, json: { error: "перезапустите кассу вручную" } },
    { status: 200, json: { ok: "false", error: "update: the copy could not start" } },
    { status: 200, json: { ok: "true" } },
  ];
  const asked = [];
  await page.route("**/api/setup/restart", (route) => {
    asked.push(route.request().method());
    return route.fulfill(restarts.shift());
  });
  for (const text of ["перезапустите кассу вручную", "update: the copy could not start"]) {
    await page.getByRole("button", { name: "Перезапустить кассу" }).click();
    await page.locator(".fr-message").filter({ hasText: text }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Перезапустить кассу" }).isDisabled(), false, "it may be asked again");
  }

  // With a restart carried out, the screen says the lane comes back by itself.
  await page.getByRole("button", { name: "Перезапустить кассу" }).click();
  await page.getByText("Перезапускаю — экран вернётся сам.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Перезапустить кассу" }).isDisabled(), true);
  assert.deepEqual(asked, ["POST", "POST", "POST"]);
  noConsoleErrors(assert, errors, [/status of 503/, /^503 for /]);
});
