// A whole bookkeeping year, clicked through as the operator would do it:
// start the server in an empty directory with the password hash in .env,
// configure the company, post every kind of event through the dashboard's
// forms (accounts made in the pickers), correct and delete from the command
// line, attach a voucher from the events list, restart so that the year-end
// sums are computed, read the balance and result pages, render and download
// the annual report, write a backup workbook, and restart once more to see
// that everything survived.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  assertClean, assertNotCutOff, createAccount, launchBrowser, login, openForm, pdfText, picker, readXlsx,
  reloaded, runCli, screenshotPath, startServer, waitFor, watchPage,
} from './lib.mjs';

// The bookkeeping year: last year, so it is closed and has a page of its own.
const Y = new Date().getFullYear() - 1;
const day = (dd, mm) => `${dd}/${mm}/${Y}`;
const COMPANY = 'Nordlys Regnskab ApS';
const CVR = '31415926';

let server;
let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

function pdf(name) {
  return {
    name,
    mimeType: 'application/pdf',
    buffer: Buffer.from(`%PDF-1.4\n% ${name}\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n`),
  };
}

// Picks a file the way a person does: click the file input, answer the
// chooser. The click fails when the input cannot be reached on screen.
async function choose(input, file) {
  await assertNotCutOff(input, 'the file input');
  const [chooser] = await Promise.all([
    input.page().waitForEvent('filechooser'),
    input.click({ timeout: 5_000 }),
  ]);
  await chooser.setFiles(file);
}

async function shot(page, name) {
  await page.screenshot({ path: screenshotPath(`year-${name}.png`), fullPage: true });
}

// Posts a loaded form with its submit button and waits for the form to be
// replaced by the server's answer; a refusal fails with the server's text.
async function submit(form, button) {
  const page = form.page();
  const postPath = await form.getAttribute('hx-post');
  const answer = page.waitForResponse((r) => r.request().method() === 'POST' &&
    new URL(r.url()).pathname === postPath);
  await form.getByRole('button', { name: button, exact: true }).click();
  const res = await answer;
  assert.equal(res.status(), 200, `${postPath}: ${await res.text()}`);
  await form.waitFor({ state: 'detached' });
  return res.text();
}

// What the events list shows: separators and event lines, in page order.
function readEvents(page) {
  return page.$$eval('#entries > .year-row, #entries > .main-row.event-view:not(.header)',
    (rows) => rows.map((r) => {
      if (r.classList.contains('year-row')) return r.textContent.trim();
      const c = [...r.children].map((x) => x.textContent.trim());
      return {
        id: c[0], label: c[1], debit: c[2], credit: c[3], date: c[5],
        alert: r.querySelector('.yellow') !== null,
      };
    }));
}

// The events list as the dashboard loaded it by itself.
async function loadedEvents(page, seen) {
  await waitFor(page, seen, 'events list',
    () => document.querySelector('#entries > .main-row.header') !== null);
  return readEvents(page);
}

// A row of the events list, found by the detail box that follows it.
function eventRow(page, id) {
  return page.locator(`#entries .main-row.event-view:has(+ #event_view_${id})`);
}

async function reloadEvents(page, seen) {
  await reloaded(page, seen, '#entries', () =>
    page.locator('button[hx-get="/api/events"]').click());
  return readEvents(page);
}

// The entry rows of one event, opened with its edit/view button, by section.
async function viewEntries(page, seen, eventId) {
  const box = `#event_view_${eventId}`;
  await reloaded(page, seen, box, () =>
    eventRow(page, eventId).getByRole('button', { name: 'edit/view' }).click());
  return page.$$eval(`${box} .main-row.entry-view:not(.header)`, (rows) =>
    rows.map((r) => {
      const c = [...r.children].map((x) => x.textContent.trim());
      return { id: c[0], section: c[2], debit: c[3], credit: c[4] };
    }).sort((a, b) => a.section.localeCompare(b.section)));
}

// Opens the balance or result page for a year and returns every panel that
// has lines: title -> rows of [label, category, debit, credit, currency].
async function yearFigures(page, seen, url, pagePath, panels) {
  await page.goto(url + pagePath);
  const allLoaded = (n) => document.querySelectorAll('#result .panel').length === n &&
    !document.querySelector('#result [hx-trigger="load"]');
  await waitFor(page, seen, `${pagePath} for the current year`, allLoaded, panels);
  await page.locator('#year-select option', { hasText: `Current/${Y + 1}` })
    .waitFor({ state: 'attached' });
  await reloaded(page, seen, '#result', () =>
    page.locator('#year-select').selectOption(String(Y)));
  await waitFor(page, seen, `${pagePath} for ${Y}`, allLoaded, panels);
  // A figure cut off by its column shows "60,000 .…" instead of the amount.
  const clipped = await page.$$eval('#result .balance-row.line-out > :nth-child(n+4)',
    (cells) => cells.filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent));
  assert.deepEqual(clipped, [], `${pagePath}: figures cut off on screen`);
  return page.$$eval('#result .panel', (list) => Object.fromEntries(list
    .map((p) => [
      p.querySelector('.panel-title').textContent.replace(/^\S+\s+/, ''),
      [...p.querySelectorAll('.balance-row.line-out')]
        .map((row) => [...row.children].slice(1).map((c) => c.textContent.trim())),
    ])
    .filter(([, rows]) => rows.length > 0)));
}

// What the balance page must show for the year, worked out by hand below.
const BALANCE = {
  'Fixed Material Assets': [['Computers', 'Equipment', '8,000 .00', '__ .__', 'DKK']],
  'Fixed Imaterial Assets': [['Software', 'Licences', '2,000 .00', '__ .__', 'DKK']],
  'Current Material Assets': [['Furniture', 'Inventory', '1,000 .00', '__ .__', 'DKK']],
  'Product Stock Assets': [['Finished goods', 'Stock', '500 .00', '__ .__', 'DKK']],
  'Liquied Assets': [['Bank', 'Cash', '60,000 .00', '12,550 .00', 'DKK']],
  'Liquied Equity': [['Share capital', 'Capital', '__ .__', '50,000 .00', 'DKK']],
};

test('a bookkeeping year from an empty directory to the annual report', async () => {
  // 1. The server in an empty directory, password hash only in .env.
  server = await startServer({ dotenv: true });
  const env = path.join(server.dir, '.env');
  assert.match(fs.readFileSync(env, 'utf8'), /^PASSWORD_HASH='\$2[aby]\$\d\d\$[./A-Za-z0-9]{53}'\n$/);
  assert.equal(fs.statSync(env).mode & 0o777, 0o600);

  const context = await browser.newContext({
    viewport: { width: 1400, height: 1200 }, acceptDownloads: true,
  });
  const page = await context.newPage();
  const seen = watchPage(page, server.url);
  await page.goto(server.url + '/login');
  await shot(page, 'login');
  await login(page, server.url);

  // 2. A new installation asks for the company first.
  const company = page.locator('#mainform form[hx-post="form/infomation"]');
  await company.waitFor();
  await company.locator('input[name="name"]').fill(COMPANY);
  await company.locator('input[name="address"]').fill('Havnegade 7');
  await company.locator('input[name="city"]').fill('9000 Aalborg');
  await company.locator('select[name="currency"]').selectOption('DKK');
  await company.locator('select[name="class"]').selectOption('B');
  await company.locator('input[name="cvr"]').fill(CVR);
  await company.locator('input[name="date"]').fill(day('01', '01'));
  await shot(page, 'company-form');
  await company.getByRole('button', { name: 'Configure' }).click();
  await page.locator('#mainform .success', { hasText: 'Configuration saved.' }).waitFor();
  const saved = JSON.parse(fs.readFileSync(path.join(server.dir, 'data', 'config.json'), 'utf8'));
  assert.equal(saved.Name, COMPANY);
  assert.equal(saved.CVR, Number(CVR));

  // 3. The year's events, each through its form. Amounts with VAT are gross:
  // the VAT line is a fifth of it, the rest is the net line.
  // Capital contribution 50,000.00 with its PDF: Bank debit, Share capital credit.
  let form = await openForm(page, 'Kapital indskud', '/form/indskud');
  await createAccount(page, 'LiquiedAssets', 'Bank', 'Cash');
  await createAccount(page, 'Equity', 'Share capital', 'Capital');
  await form.locator('input[name="asset_name"]').fill('Owner contribution');
  await form.locator('input[name="amount"]').fill('50000');
  await form.locator('input[name="date"]').fill(day('02', '01'));
  await choose(form.locator('input[name="attachment"]'), pdf('contribution.pdf'));
  await shot(page, 'contribution-form');
  await submit(form, 'Confirm Buy');

  // Short-term physical purchase of 1,250.00 with VAT: 250.00 VAT, 1,000.00 net.
  form = await openForm(page, 'Buy of assets', '/form/buy');
  await form.locator('input[name="asset_name"]').fill('Office chairs');
  await form.locator('input[name="longterm"][value="no"]').check();
  await picker(page, 'CurrentMaterialAssets').waitFor();
  await form.locator('input[name="is_physical"][value="yes"]').check();
  await form.locator('#material label', { hasText: 'Current material asset account' }).waitFor();
  await createAccount(page, 'CurrentMaterialAssets', 'Furniture', 'Inventory');
  await form.locator('input[name="amount"]').fill('1250.00');
  await form.locator('select[name="LiquiedAssets"] option', { hasText: 'Bank' })
    .waitFor({ state: 'attached' });
  await form.locator('input[name="moms"][value="yes"]').check();
  await picker(page, 'Tax').waitFor();
  await createAccount(page, 'Tax', 'Moms', 'VAT');
  await form.locator('input[name="amount-owe"]').fill('0');
  await form.locator('input[name="date"]').fill(day('14', '02'));
  await shot(page, 'buy-vat-form');
  assert.equal(await submit(form, 'Confirm Buy'), '<p>Buy event recorded successfully.</p>');

  // Long-term physical purchase of 8,000.00 without VAT.
  form = await openForm(page, 'Buy of assets', '/form/buy');
  await form.locator('input[name="asset_name"]').fill('Laptop');
  await form.locator('input[name="longterm"][value="yes"]').check();
  await picker(page, 'FixedMaterialAssets').waitFor();
  await form.locator('input[name="months"]').fill('36');
  await form.locator('input[name="is_physical"][value="yes"]').check();
  await form.locator('#material label', { hasText: 'Fixed material asset account' }).waitFor();
  await createAccount(page, 'FixedMaterialAssets', 'Computers', 'Equipment');
  await form.locator('input[name="amount"]').fill('8000');
  await form.locator('input[name="moms"][value="no"]').check();
  await form.locator('input[name="amount-owe"]').fill('0');
  await form.locator('input[name="date"]').fill(day('20', '05'));
  await form.locator('select[name="LiquiedAssets"] option', { hasText: 'Bank' })
    .waitFor({ state: 'attached' });
  await submit(form, 'Confirm Buy');

  // Long-term immaterial purchase of 2,500.00 with VAT: 500.00 VAT, 2,000.00 net.
  form = await openForm(page, 'Buy of assets', '/form/buy');
  await form.locator('input[name="asset_name"]').fill('Accounting software licence');
  await form.locator('input[name="longterm"][value="yes"]').check();
  await picker(page, 'FixedMaterialAssets').waitFor();
  await form.locator('input[name="months"]').fill('24');
  await form.locator('input[name="is_physical"][value="no"]').check();
  await form.locator('#material label', { hasText: 'Fixed immaterial asset account' }).waitFor();
  await createAccount(page, 'FixedImaterialAssets', 'Software', 'Licences');
  await form.locator('input[name="amount"]').fill('2500');
  await form.locator('input[name="moms"][value="yes"]').check();
  await form.locator('select[name="Tax"] option', { hasText: 'Moms' }).waitFor({ state: 'attached' });
  await form.locator('input[name="amount-owe"]').fill('0');
  await form.locator('input[name="date"]').fill(day('03', '06'));
  await form.locator('select[name="LiquiedAssets"] option', { hasText: 'Bank' })
    .waitFor({ state: 'attached' });
  await shot(page, 'buy-immaterial-form');
  await submit(form, 'Confirm Buy');

  // Inventory purchase of 625.00 with VAT on a new stock reference, with its
  // invoice: 125.00 VAT, 500.00 net on the reference's account.
  form = await openForm(page, 'Buy Varelager', '/form/varelager');
  await form.locator('input[name="asset_name"]').fill('Printer paper, 50 boxes');
  await form.locator('input[name="amount"]').fill('625.00');
  await form.locator('input[name="moms"][value="yes"]').check();
  await form.locator('select[name="Tax"] option', { hasText: 'Moms' }).waitFor({ state: 'attached' });
  await form.locator('input[name="vare"][value="finished"]').check();
  const refs = form.locator('#vare-account .picker').first();
  await refs.getByRole('button', { name: 'Create New Reference' }).click();
  const newRef = refs.locator('form[hx-post="/reference/make"]');
  await newRef.locator('.picker').waitFor();
  await createAccount(page, 'ProductStockAssets', 'Finished goods', 'Stock', newRef);
  await newRef.locator('input[name="title"]').fill('Printer paper');
  await newRef.getByRole('button', { name: 'Create Reference' }).click();
  await form.locator('select[name="Reference"] option', { hasText: 'Printer paper' })
    .waitFor({ state: 'attached' });
  await form.locator('input[name="date"]').fill(day('12', '08'));
  await choose(form.locator('input[name="attachment"]'), pdf('paper-invoice.pdf'));
  await form.locator('select[name="LiquiedAssets"] option', { hasText: 'Bank' })
    .waitFor({ state: 'attached' });
  await shot(page, 'inventory-form');
  assert.equal(await submit(form, 'Confirm Buy'), '<p>Buy event recorded successfully.</p>');

  // Financial expense, entered as 150.00 (corrected below).
  form = await openForm(page, 'financial  udgifter', '/form/feesF');
  await form.locator('.field input[name="name"]').fill('Bank fees');
  await createAccount(page, 'FinancialExpenses', 'Bank charges', 'Fees');
  await form.locator('input[name="amount"]').fill('150');
  await form.locator('input[name="date"]').fill(day('30', '09'));
  await form.locator('select[name="LiquiedAssets"] option', { hasText: 'Bank' })
    .waitFor({ state: 'attached' });
  await submit(form, 'Notere Udgifter');

  // Sale of 10,000.00 with VAT: 2,000.00 VAT, 8,000.00 revenue.
  form = await openForm(page, 'Salg fra Varelager', '/form/sell');
  await form.locator('input[name="asset_name"]').fill('Consulting');
  await form.locator('input[name="amount"]').fill('10000');
  await form.locator('input[name="moms"][value="yes"]').check();
  await form.locator('select[name="Tax"] option', { hasText: 'Moms' }).waitFor({ state: 'attached' });
  await form.locator('select[name="LiquiedAssets"] option', { hasText: 'Bank' })
    .waitFor({ state: 'attached' });
  await createAccount(page, 'Revenue', 'Sales', 'Consulting');
  await form.locator('input[name="date"]').fill(day('15', '11'));
  assert.equal(await submit(form, 'Noter Salg'), '<p>Sale recorded successfully.</p>');

  // The events list, newest first, a year row and then a row per new quarter.
  let events = await reloadEvents(page, seen);
  const idOf = (label) => events.find((e) => e.label === label)?.id;
  const feesId = idOf('Bank fees');
  assert.ok(feesId, 'the fees event is listed');

  // 4. The fees were 175.00: correct both lines from the command line. The
  // ids come from the event's entry view, as a person would copy them.
  let lines = await viewEntries(page, seen, feesId);
  assert.deepEqual(lines.map(({ section, debit, credit }) => [section, debit, credit]), [
    ['FinancialExpenses', '150 .00', '__ .__'], ['LiquiedAssets', '__ .__', '150 .00'],
  ]);
  const input = page.locator('#cli-input');
  await input.pressSequentially('ent');
  await input.press('Tab');
  await waitFor(page, seen, 'completion of "ent"',
    () => document.getElementById('cli-input').value === 'entry ');
  const debitLine = lines.find((l) => l.section === 'FinancialExpenses').id;
  let reply = await runCli(page, seen, `edit ${debitLine} debit 17500`);
  assert.deepEqual(reply, {
    command: `> entry edit ${debitLine} debit 17500`, output: 'successfully updated', error: false,
  });
  // The correction re-projects the event: its lines have new ids now.
  lines = await viewEntries(page, seen, feesId);
  const creditLine = lines.find((l) => l.section === 'LiquiedAssets').id;
  reply = await runCli(page, seen, `entry edit ${creditLine} credit 17500`);
  assert.deepEqual([reply.output, reply.error], ['successfully updated', false]);
  lines = await viewEntries(page, seen, feesId);
  assert.deepEqual(lines.map(({ section, debit, credit }) => [section, debit, credit]), [
    ['FinancialExpenses', '175 .00', '__ .__'], ['LiquiedAssets', '__ .__', '175 .00'],
  ]);

  // A duplicate posted by mistake, then deleted.
  reply = await runCli(page, seen, `event copy ${feesId}`);
  const copied = reply.output.match(/^event copied and created: (\S+), (\S+) with 2 enstries$/);
  assert.ok(copied, reply.output);
  assert.equal(copied[1], feesId);
  events = await reloadEvents(page, seen);
  assert.ok(events.some((e) => e.id === copied[2] && e.label === 'Bank feescopy'));
  reply = await runCli(page, seen, `event delete ${copied[2]}`);
  assert.deepEqual([reply.output, reply.error], ['successfully deleted', false]);
  await shot(page, 'command-line');

  // 5. The chairs' invoice, attached afterwards from the events list.
  const chairsId = idOf('buy: Office chairs');
  const chairsView = page.locator(`#event_view_${chairsId}`);
  const chairsRow = eventRow(page, chairsId);
  await chairsRow.getByRole('button', { name: 'Attachments' }).click();
  const upload = chairsView.locator('form[hx-post="/api/attachment"]');
  await choose(upload.locator('input[name="attachment"]'), pdf('chairs-invoice.pdf'));
  await submit(upload, 'Upload');
  await reloaded(page, seen, `#event_view_${chairsId}`, () =>
    chairsRow.getByRole('button', { name: 'Attachments' }).click());
  const attached = chairsView.locator('.main-row.attachment-view:not(.header):not(form)');
  assert.equal(await attached.count(), 1);
  assert.match(await attached.textContent(), /chairs-invoice\.pdf\s*application\/pdf/);
  await shot(page, 'attachment');

  const EVENTS = [
    String(Y),
    { label: 'sale: Consulting', debit: '10,000 .00', credit: '10,000 .00', date: day('15', '11'), alert: true },
    'Q3',
    { label: 'Bank fees', debit: '175 .00', credit: '175 .00', date: day('30', '09'), alert: true },
    { label: 'Printer paper, 50 boxes', debit: '625 .00', credit: '625 .00', date: day('12', '08'), alert: false },
    'Q2',
    { label: 'buy: Accounting software licence', debit: '2,500 .00', credit: '2,500 .00', date: day('03', '06'), alert: true },
    { label: 'buy: Laptop', debit: '8,000 .00', credit: '8,000 .00', date: day('20', '05'), alert: true },
    'Q1',
    { label: 'buy: Office chairs', debit: '1,250 .00', credit: '1,250 .00', date: day('14', '02'), alert: false },
    { label: 'Owner contribution', debit: '50,000 .00', credit: '50,000 .00', date: day('02', '01'), alert: false },
  ];
  const withoutIds = (list) => list.map((e) => {
    if (typeof e === 'string') return e;
    const { id, ...rest } = e;
    return rest;
  });
  events = await reloadEvents(page, seen);
  assert.deepEqual(withoutIds(events), EVENTS);
  await shot(page, 'events');

  // Year-end sums, alerts and the year list are computed at start, so the
  // year's figures appear after a restart in the same directory.
  const restart = async () => {
    await server.stop({ keep: true });
    server = await startServer({ dir: server.dir, dotenv: true, port: server.port });
    await login(page, server.url);
  };
  await restart();

  // Four events still lack a voucher; 18 lines in 7 events.
  await waitFor(page, seen, 'health row', () =>
    document.querySelector('#health-status .metric') !== null);
  const tile = async (label) => (await page.locator('#health-status .metric')
    .filter({ has: page.locator('.metric-label', { hasText: new RegExp(`^${label}$`) }) })
    .locator('.metric-val').textContent()).trim();
  assert.equal(await tile('events'), '7');
  assert.equal(await tile('entries'), '18');
  assert.equal(await tile('alerts'), '4');
  await waitFor(page, seen, 'balanced tile', () =>
    document.querySelector('#health-status .kv-val') !== null);
  assert.equal(await tile('balanced'), 'True');
  await waitFor(page, seen, 'alert list', () => !document.querySelector('[hx-get="/api/alerts"]'));
  const alertIds = await page.locator('.alert-row span:nth-child(2)').allTextContents();
  assert.deepEqual(alertIds.map((s) => s.trim()), [
    idOf('buy: Laptop'), idOf('buy: Accounting software licence'), feesId,
    idOf('sale: Consulting'),
  ]);
  await shot(page, 'dashboard-after-restart');

  // 6. Balance and result pages for the year. Bank: 50,000.00 + 10,000.00 in;
  // 1,250.00 + 8,000.00 + 2,500.00 + 625.00 + 175.00 = 12,550.00 out.
  assert.deepEqual(await yearFigures(page, seen, server.url, '/balance', 13), BALANCE);
  await shot(page, 'balance');
  assert.deepEqual(await yearFigures(page, seen, server.url, '/result', 8), {
    Revenue: [['Sales', 'Consulting', '__ .__', '8,000 .00', 'DKK']],
    'Financial Expenses': [['Bank charges', 'Fees', '175 .00', '__ .__', 'DKK']],
  });
  await shot(page, 'result');

  // 7. The annual report of the year, rendered and downloaded from the
  // dashboard. Result 8,000 - 175 = 7,825; fixed assets 8,000 + 2,000;
  // current assets 1,000 + 500; liquid funds 60,000 - 12,550 = 47,450;
  // VAT 2,000 - 250 - 500 - 125 = 1,125 owed.
  await page.goto(server.url + '/');
  const yearRow = page.locator('#reportlist .balance-row', { hasText: String(Y) });
  await yearRow.getByRole('button', { name: /Render/ }).click();
  await yearRow.getByRole('button', { name: /Download/ }).waitFor({ timeout: 60_000 });
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    yearRow.getByRole('button', { name: /Download/ }).click(),
  ]);
  assert.equal(download.suggestedFilename(), `report_${Y}.pdf`);
  const report = pdfText(await download.path());
  for (const want of [
    new RegExp(`${COMPANY} : ${CVR}\\s+Årsrapport ${Y}`),
    new RegExp(`CVR-nr\\.: ${CVR}`),
    new RegExp(`1\\. jan\\. ${Y} - 31\\. dec\\. ${Y}`),
    /Nettoomsætning\s+8\.000\n/,
    /Finansielle omkostninger\s+\(175\)\n/,
    /resultat\s+7\.825\n/,
    /Skat af årets resultat\s+1\.125\n/,
    /Anlægsaktiver i alt\s+10\.000\n/,
    /Omsætningsaktiver\s+1\.500\n/,
    /Likvide beholdninger\s+47\.450\n/,
    /Aktiver i alt\s+58\.950\n/,
  ]) {
    assert.match(report, want);
  }
  await shot(page, 'report');

  // 8. A backup from the health row's Run button; the workbook is on the server.
  const backedUp = page.waitForResponse((r) => new URL(r.url()).pathname === '/backup');
  await reloaded(page, seen, '#health-status', () =>
    page.locator('#health-status .metric', { hasText: 'Backup Now' })
      .getByRole('button', { name: 'Run' }).click());
  const { file, status } = await (await backedUp).json();
  assert.equal(status, 'ok');
  assert.match(file, /^backup-\d{4}-\d{2}-\d{2}-\d{6}\.xlsx$/);
  assert.match(await tile('Backup Last'), /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/);
  const book = readXlsx(path.join(server.dir, 'backup', file));
  assert.deepEqual(book.map(([name]) => name), [`Year ${Y}`, `Year ${Y + 1}`, 'accounts', 'book']);
  const sheet = Object.fromEntries(book)[`Year ${Y}`];
  const saleRow = Object.keys(sheet).find((ref) => /^B\d+$/.test(ref) && sheet[ref] === 'sale: Consulting')
    .slice(1);
  assert.deepEqual([sheet[`A${saleRow}`], sheet[`C${saleRow}`], sheet[`D${saleRow}`]],
    [idOf('sale: Consulting'), false, `${Y}-11-15`]);
  // The sale's bank line: 10,000.00 in øre.
  const saleLines = Object.keys(sheet).filter((ref) => /^B\d+$/.test(ref) &&
    sheet[ref] === idOf('sale: Consulting')).map((ref) => ref.slice(1));
  assert.deepEqual(saleLines.map((r) => sheet[`D${r}`] ?? 0).sort((a, b) => a - b), [0, 0, 1000000]);
  const figures = Object.fromEntries(book).book;
  const bookRow = Object.keys(figures).find((ref) => /^A\d+$/.test(ref) && figures[ref] === Y).slice(1);
  assert.deepEqual(['B', 'J', 'K', 'L', 'O'].map((col) => figures[`${col}${bookRow}`]),
    ['8.000', '(175)', '1.125', '58.950', '47.450']);
  await shot(page, 'backup');

  // 9. Everything is still there after another restart.
  await restart();
  assert.deepEqual(await loadedEvents(page, seen), events);
  await shot(page, 'events-after-restart');
  assert.deepEqual(await yearFigures(page, seen, server.url, '/balance', 13), BALANCE);
  await shot(page, 'balance-after-restart');

  assertClean(seen);
  await context.close();
});
