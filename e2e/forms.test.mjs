// The operator's first session, clicked through: configure the company,
// create accounts through the pickers inside the forms, post a capital
// contribution with a PDF, a purchase with VAT and a sale with VAT, and
// find all three with their sums in the dashboard's events list.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, login, screenshotPath, startServer, watchPage } from './lib.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// The account picker of one section inside the loaded form.
function picker(page, section) {
  return page.locator('#mainform .picker').filter({
    has: page.locator('.panel-title', { hasText: new RegExp(`^${section}$`) }),
  });
}

// Creates an account through a picker and waits until its select offers it.
async function createAccount(page, section, name) {
  const p = picker(page, section);
  await p.getByRole('button', { name: 'Create New Account' }).click();
  await p.locator('input[name="name"]').fill(name);
  await p.locator('input[name="category"]').fill('e2e');
  await p.getByRole('button', { name: 'Create Account' }).click();
  await page
    .locator(`#mainform select[name="${section}"] option`, { hasText: name })
    .waitFor({ state: 'attached' });
}

async function openForm(page, button, postPath) {
  await page.getByRole('button', { name: button, exact: true }).click();
  await page.locator(`#mainform form[hx-post="${postPath}"]`).waitFor();
}

test('company, accounts, contribution, purchase and sale from the dashboard', async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1400 } });
  const page = await context.newPage();
  const seen = watchPage(page, server.url);
  await login(page, server.url);

  // A new installation asks for the company first.
  const company = page.locator('#mainform form[hx-post="form/infomation"]');
  await company.waitFor();
  await company.locator('input[name="name"]').fill('Korvant Test ApS');
  await company.locator('input[name="address"]').fill('Vej 1');
  await company.locator('input[name="city"]').fill('8000 Aarhus');
  await company.locator('select[name="currency"]').selectOption('DKK');
  await company.locator('select[name="class"]').selectOption('B');
  await company.locator('input[name="cvr"]').fill('12345678');
  await company.locator('input[name="date"]').fill('01/01/2024');
  await company.getByRole('button', { name: 'Configure' }).click();
  await page.locator('#mainform .success', { hasText: 'Configuration saved.' }).waitFor();

  // Capital contribution with a PDF; both accounts are made in the form.
  await openForm(page, 'Kapital indskud', '/form/indskud');
  await createAccount(page, 'LiquiedAssets', 'Bank');
  await createAccount(page, 'Equity', 'Share capital');
  const indskud = page.locator('#mainform form[hx-post="/form/indskud"]');
  await indskud.locator('input[name="asset_name"]').fill('Owner contribution');
  await indskud.locator('input[name="amount"]').fill('50000');
  await indskud.locator('input[name="date"]').fill('02/01/2024');
  await indskud.locator('input[name="attachment"]').setInputFiles({
    name: 'contribution.pdf',
    mimeType: 'application/pdf',
    buffer: Buffer.from('%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n'),
  });
  const posted = page.waitForResponse((r) => r.url().endsWith('/form/indskud') &&
    r.request().method() === 'POST');
  await indskud.getByRole('button', { name: 'Confirm Buy' }).click();
  assert.equal((await posted).status(), 200);
  await indskud.waitFor({ state: 'detached' });

  // Purchase of a long-term physical asset with VAT.
  await openForm(page, 'Buy of assets', '/form/buy');
  const buy = page.locator('#mainform form[hx-post="/form/buy"]');
  await buy.locator('input[name="asset_name"]').fill('Laptop');
  await buy.locator('input[name="longterm"][value="yes"]').check();
  await picker(page, 'FixedMaterialAssets').waitFor();
  await createAccount(page, 'FixedMaterialAssets', 'Computers');
  await buy.locator('input[name="months"]').fill('36');
  await buy.locator('input[name="is_physical"][value="yes"]').check();
  await page.locator('#material select[name="FixedMaterialAssets"] option', { hasText: 'Computers' })
    .waitFor({ state: 'attached' });
  await buy.locator('input[name="amount"]').fill('1250.00');
  await buy.locator('select[name="LiquiedAssets"] option', { hasText: 'Bank' })
    .waitFor({ state: 'attached' });
  await buy.locator('input[name="moms"][value="yes"]').check();
  await picker(page, 'Tax').waitFor();
  await createAccount(page, 'Tax', 'Moms');
  await buy.locator('input[name="amount-owe"]').fill('0');
  await buy.locator('input[name="date"]').fill('05/03/2024');
  await page.locator('#mainform').screenshot({ path: screenshotPath('buy-form.png') });
  await buy.getByRole('button', { name: 'Confirm Buy' }).click();
  await page.locator('#mainform p', { hasText: 'Buy event recorded successfully.' }).waitFor();

  // Sale with VAT; the revenue account is made in the form.
  await openForm(page, 'Salg fra Varelager', '/form/sell');
  const sell = page.locator('#mainform form[hx-post="/form/sell"]');
  await sell.locator('input[name="asset_name"]').fill('Consulting');
  await sell.locator('input[name="amount"]').fill('500.00');
  await sell.locator('input[name="moms"][value="yes"]').check();
  await sell.locator('select[name="Tax"] option', { hasText: 'Moms' }).waitFor({ state: 'attached' });
  await sell.locator('select[name="LiquiedAssets"] option', { hasText: 'Bank' })
    .waitFor({ state: 'attached' });
  await createAccount(page, 'Revenue', 'Sales');
  await sell.locator('input[name="date"]').fill('10/04/2024');
  await sell.getByRole('button', { name: 'Noter Salg' }).click();
  await page.locator('#mainform p', { hasText: 'Sale recorded successfully.' }).waitFor();

  // The events list shows each event once with balanced sums.
  await page.locator('button[hx-get="/api/events"]').click();
  const row = (label) => page.locator('#entries .main-row.event-view', { hasText: label });
  await row('sale: Consulting').waitFor();
  const sums = async (label) => {
    const cells = row(label).locator('.col-right');
    return [await cells.nth(0).textContent(), await cells.nth(1).textContent()];
  };
  assert.deepEqual(await sums('Owner contribution'), ['50,000 .00', '50,000 .00']);
  assert.deepEqual(await sums('buy: Laptop'), ['1,250 .00', '1,250 .00']);
  assert.deepEqual(await sums('sale: Consulting'), ['500 .00', '500 .00']);
  // Only the contribution came with its document.
  assert.equal(await row('Owner contribution').locator('.yellow').count(), 0);
  assert.equal(await row('buy: Laptop').locator('.yellow', { hasText: 'ALERT' }).count(), 1);

  await page.screenshot({ path: screenshotPath('forms.png'), fullPage: true });
  assert.deepEqual(seen.foreign, [], 'requests to other hosts');
  assert.deepEqual(seen.pageErrors, [], 'uncaught page errors');
  assert.deepEqual(seen.consoleErrors, [], 'console errors');
  assert.deepEqual(seen.failed, [], 'failed requests');
  await context.close();
});
