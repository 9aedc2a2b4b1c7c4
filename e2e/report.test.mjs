// The Reports panel and the balance and result pages, clicked through: write
// the management's report for the year, render the yearly report, download
// it, and see every section panel of the balance and result pages load and
// reload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, login, screenshotPath, startServer, watchPage } from './lib.mjs';

let server;
let browser;
const year = new Date().getFullYear();

before(async () => {
  server = await startServer({
    // A configured company, so the dashboard's form area starts empty.
    prepare: (dir) => {
      fs.mkdirSync(path.join(dir, 'data'), { recursive: true });
      fs.writeFileSync(path.join(dir, 'data', 'config.json'), JSON.stringify({
        Name: 'Rapport Test ApS', Address: 'Vej 2', City: '8000 Aarhus', Currency: 'DKK',
        Class: 'B', Inception: '2024-01-01T00:00:00Z', CVR: 87654321,
      }));
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

function checkClean(seen) {
  assert.deepEqual(seen.foreign, [], 'requests to other hosts');
  assert.deepEqual(seen.pageErrors, [], 'uncaught page errors');
  assert.deepEqual(seen.consoleErrors, [], 'console errors');
  // Leaving a page cancels its pending loads (net::ERR_ABORTED); nothing else may fail.
  assert.deepEqual(seen.failed.filter((f) => !f.endsWith('net::ERR_ABORTED')), [],
    'failed requests');
  assert.deepEqual(seen.badResponses, [], 'error answers');
}

test('management text, render and download from the Reports panel', async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const seen = watchPage(page, server.url);
  await login(page, server.url);

  const row = page.locator('#reportlist .balance-row', { hasText: String(year) });
  await row.getByRole('button', { name: 'Add text' }).waitFor();

  // The editor opens in the form area; confirming closes it and refreshes
  // the list, where a year with text but no report offers only Render.
  await row.getByRole('button', { name: 'Add text' }).click();
  const editor = page.locator('#mainform form[hx-post="/form/ledelsesberetning"]');
  await editor.locator('textarea[name="text"]').fill('Året gik godt.\nNye kunder kom til.');
  await editor.getByRole('button', { name: 'Confirm' }).click();
  await editor.waitFor({ state: 'detached' });
  await row.getByRole('button', { name: 'Add text' }).waitFor({ state: 'detached' });
  assert.equal(await row.getByRole('button').count(), 1);

  await row.getByRole('button', { name: /Render/ }).click();
  await row.getByRole('button', { name: /Download/ }).waitFor({ timeout: 60_000 });
  assert.deepEqual(
    (await row.getByRole('button').allTextContents()).map((t) => t.trim()),
    ['\u21e9 Download', '\u25a0 Rerender', 'Edit'],
  );

  // Edit shows the stored text again.
  await row.getByRole('button', { name: 'Edit' }).click();
  assert.equal(await editor.locator('textarea[name="text"]').inputValue(),
    'Året gik godt.\nNye kunder kom til.');

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    row.getByRole('button', { name: /Download/ }).click(),
  ]);
  assert.equal(download.suggestedFilename(), `report_${year}.pdf`);
  const pdf = fs.readFileSync(await download.path());
  assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');

  await page.screenshot({ path: screenshotPath('reports.png'), fullPage: true });
  checkClean(seen);
  await context.close();
});

test('balance and result pages load every section panel', async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1600 } });
  const page = await context.newPage();
  const seen = watchPage(page, server.url);
  await login(page, server.url);

  for (const [pagePath, panels] of [['/balance', 13], ['/result', 8]]) {
    await page.goto(server.url + pagePath);
    await page.locator('#year-select option', { hasText: `Current/${year}` }).waitFor({
      state: 'attached',
    });
    const loaded = page.locator('#result .panel');
    await page.waitForFunction((n) => document.querySelectorAll('#result .panel').length === n,
      panels);
    assert.equal(await loaded.count(), panels);
    // Every panel has its header row; refreshing one replaces it in place.
    assert.equal(await page.locator('#result .panel .balance-row', { hasText: 'debit sum' }).count(),
      panels);
    const first = loaded.first();
    const title = await first.locator('.panel-title').textContent();
    const reloaded = page.waitForResponse((r) => r.url().includes('/balance/sections?'));
    await first.getByRole('button', { name: 'refresh' }).click();
    assert.equal((await reloaded).status(), 200);
    await page.waitForFunction((n) => document.querySelectorAll('#result .panel').length === n,
      panels);
    assert.equal(await loaded.first().locator('.panel-title').textContent(), title);
    await page.screenshot({ path: screenshotPath(`${pagePath.slice(1)}-page.png`), fullPage: true });
  }
  checkClean(seen);
  await context.close();
});
