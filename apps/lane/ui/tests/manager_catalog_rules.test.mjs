// The manager console's sale rules screen against the real lane program on its simulators, a
// manager signed in: null lists, a category and a night window added and saved, a new attendant
// given a free id and a PIN who then signs in at the attendant console, and a refused save.
import assert from "node:assert/strict";
import { test } from "node:test";
import { noConsoleErrors, openBrowser } from "./harness.mjs";
import { bodies, documentOf, openScreen, shot } from "./manager_catalog_harness.mjs";

const RULES_KEYS = ["version", "maxBasketItems", "deniesCategories", "categories", "windows", "staff", "store"];

// The lane's rules with no windows and no denied categories: both come back as null.
async function noWindows(context, lane) {
  const doc = await documentOf(context, lane, "/api/manager/rules");
  const edit = { version: doc.version, maxBasketItems: doc.maxBasketItems, categories: doc.categories, windows: [], deniesCategories: [] };
  const reply = await context.request.put(lane.url + "/api/manager/rules", { data: edit });
  assert.equal(reply.status(), 200, await reply.text());
  const after = await documentOf(context, lane, "/api/manager/rules");
  assert.equal(after.windows, null);
  assert.equal(after.deniesCategories, null);
}

test("rules: null lists, a category and a night window, a new attendant who signs in, a refusal", async (t) => {
  const { page, errors, lane, context, sent } = await openScreen(t, "Правила и возраст", { before: noWindows });
  const doc = await documentOf(context, lane, "/api/manager/rules");
  const categories = page.locator(".m-category");
  await page.getByRole("heading", { name: "Категории и возраст" }).waitFor();
  assert.equal(await categories.count(), doc.categories.length, "the categories are shown whatever the null lists");
  assert.equal(await page.locator(".m-window").count(), 0);
  assert.equal(await categories.first().getByLabel("идентификатор").getAttribute("readonly"), "", "a stored category's id is fixed");
  assert.equal(await page.getByLabel("Версия правил").inputValue(), doc.version);

  // A category of its own, denied outright, and a night window on two days for it.
  await page.getByRole("button", { name: "+ Категория" }).click();
  const fresh = categories.last();
  assert.equal(await fresh.getByLabel("идентификатор").getAttribute("readonly"), null);
  await fresh.getByLabel("идентификатор").fill("firework");
  await fresh.getByLabel("Название (рус)").fill("Пиротехника");
  await fresh.getByLabel("Название (қаз)").fill("Пиротехника");
  await fresh.getByLabel("Возраст").fill("18");
  await fresh.getByLabel("Не продавать").check();
  await page.getByRole("button", { name: "+ Правило" }).click();
  const window = page.locator(".m-window").first();
  assert.equal(await window.getByLabel("С", { exact: true }).inputValue(), "22:00");
  assert.equal(await window.getByLabel("До", { exact: true }).inputValue(), "08:00");
  assert.deepEqual(await window.locator(".m-days button").allTextContents(), ["пн", "вт", "ср", "чт", "пт", "сб", "вс"]);
  await window.getByLabel("С", { exact: true }).fill("23:00");
  await window.getByLabel("До", { exact: true }).fill("07:00");
  await window.locator(".m-days").getByRole("button", { name: "пт" }).click();
  await window.locator(".m-days").getByRole("button", { name: "сб" }).click();
  await window.locator(".m-window-cats").getByRole("button", { name: "Пиротехника 18+" }).click();
  await window.getByLabel("Пояснение для сотрудников").fill("Пиротехника ночью не продаётся");
  // The id typed anew follows into the denied list and the window; a category removed leaves both.
  await fresh.getByLabel("идентификатор").fill("fireworks");
  assert.equal(await fresh.getByLabel("Не продавать").isChecked(), true);
  await page.getByRole("button", { name: "+ Категория" }).click();
  await categories.last().getByLabel("идентификатор").fill("temporary");
  await categories.last().getByLabel("Не продавать").check();
  await window.locator(".m-window-cats").getByRole("button", { name: "temporary" }).click();
  await categories.last().getByRole("button", { name: "Удалить категорию" }).click();
  assert.equal(await window.locator(".m-window-cats").getByRole("button", { name: "temporary" }).count(), 0);

  // A new attendant gets the next free id; turning the entry into a manager follows the role.
  await page.getByRole("button", { name: "+ Сотрудник" }).click();
  const member = page.locator(".m-member-row").last();
  assert.equal(await member.getAttribute("data-id"), "attendant-2");
  await member.getByLabel("Роль").selectOption("manager");
  assert.equal(await member.getAttribute("data-id"), "manager-2");
  await member.getByLabel("Роль").selectOption("attendant");
  assert.equal(await member.getAttribute("data-id"), "attendant-2");
  assert.equal(await member.locator(".m-code").textContent(), "код после сохранения");
  await member.getByLabel("Имя сотрудника").fill("Айгерим Сейткали");
  await member.getByLabel("Штрихкод бейджа").fill("CREWS-NEWBIE-2");
  const pin = "5937";
  await member.getByLabel("Новый PIN").fill(pin);
  await page.getByLabel("Лимит корзины").fill("");
  await shot(page, "catalog-rules.png");

  await page.getByRole("button", { name: "Сохранить правила" }).click();
  await page.getByText("Правила проверены и сохранены", { exact: true }).waitFor();
  const saved = await documentOf(context, lane, "/api/manager/rules");
  assert.deepEqual(saved.deniesCategories, ["fireworks"]);
  const added = saved.categories.find((c) => c.id === "fireworks");
  assert.deepEqual({ names: added.names, minAge: added.minAge }, { names: { en: "", kk: "Пиротехника", ru: "Пиротехника" }, minAge: 18 });
  assert.ok(added.bit > 0, "the new category is given a bit");
  assert.deepEqual(saved.windows, [{ categories: ["fireworks"], from: "23:00", to: "07:00", days: ["fri", "sat"], note: "Пиротехника ночью не продаётся" }]);
  assert.equal(saved.maxBasketItems, 0, "an emptied number is 0");
  const stored = saved.staff.find((m) => m.id === "attendant-2");
  assert.equal(stored.name, "Айгерим Сейткали");
  assert.ok(stored.uid, "the new member is given a sign-in code");
  assert.deepEqual(saved.staff.slice(0, doc.staff.length).map((m) => [m.id, m.uid]), doc.staff.map((m) => [m.id, m.uid]), "stored ids and codes are kept");
  // The screen shows the stored rules again: the new code and the new category's fixed id.
  await page.locator(`.m-member-row[data-id="attendant-2"] .m-code`).getByText(stored.uid, { exact: true }).waitFor();
  assert.equal(await categories.last().getByLabel("идентификатор").getAttribute("readonly"), "");

  // The new attendant signs in at the attendant console with the code and the PIN.
  const other = await openBrowser(t);
  await other.page.goto(lane.url + "/attendant");
  await other.page.getByLabel("Код сотрудника").fill(stored.uid);
  for (const digit of pin) await other.page.locator(".signin .keypad").getByRole("button", { name: digit, exact: true }).click();
  await other.page.getByRole("button", { name: "Войти" }).click();
  await other.page.locator(".console .bar").waitFor();
  const who = await (await other.context.request.get(lane.url + "/api/session")).json();
  assert.deepEqual([who.id, who.role], ["attendant-2", "attendant"]);

  // A member removed in the page leaves its id to nobody in the same edit: a new entry taking it
  // would inherit the removed member's sign-in code and PIN. A refusal is shown as the lane words
  // it; the working copy stays.
  await page.locator(`.m-member-row[data-id="attendant-2"]`).getByRole("button", { name: "Удалить сотрудника" }).click();
  await page.getByRole("button", { name: "+ Сотрудник" }).click();
  const third = page.locator(".m-member-row").last();
  assert.equal(await third.getAttribute("data-id"), "attendant-3");
  await third.getByLabel("Имя сотрудника").fill("Без PIN");
  await page.getByRole("button", { name: "Сохранить правила" }).click();
  await page.locator(".m-dock-message.m-error").getByText('admin: staff "attendant-3" has no PIN; set one', { exact: true }).waitFor();
  assert.equal(await third.getByLabel("Имя сотрудника").inputValue(), "Без PIN");

  const edits = bodies(sent, "PUT", "/api/manager/rules");
  assert.equal(edits.length, 2);
  for (const edit of edits) {
    assert.deepEqual(Object.keys(edit), RULES_KEYS, "only the edit's keys, never languages or weekdays");
    for (const c of edit.categories) assert.deepEqual(Object.keys(c).filter((k) => !["id", "bit", "names", "minAge"].includes(k)), []);
    for (const m of edit.staff) assert.deepEqual(Object.keys(m).filter((k) => !["id", "uid", "name", "role", "barcode", "pin", "disabled"].includes(k)), []);
  }
  assert.equal(edits[0].staff.find((m) => m.id === "attendant-2").pin, pin);
  assert.ok(edits[0].staff.filter((m) => m.id !== "attendant-2").every((m) => !("pin" in m)), "an empty PIN field keeps the stored PIN");
  assert.equal(edits[0].maxBasketItems, 0);
  noConsoleErrors(assert, errors, [/^422 for .*\/api\/manager\/rules$/, /status of 422/]);
  noConsoleErrors(assert, other.errors, [/^401 for .*\/api\/session$/, /status of 401/]);
});
