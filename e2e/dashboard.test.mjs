// Logging in through the login page lands on the dashboard, whose panels fill
// themselves through htmx from the server alone.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  launchBrowser, login, screenshotPath, startServer, waitFor, watchPage,
} from './lib.mjs';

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

test('dashboard panels load after login, from the server only', async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  const page = await context.newPage();
  const seen = watchPage(page, server.url);
  try {
    await login(page, server.url);
    assert.equal(await page.title(), 'Korvant');
    assert.equal(await page.textContent('.topbar .logo'), 'Dashboard');

    // Each panel replaces its placeholder with the server's fragment.
    await waitFor(page, seen, 'health row',
      () => document.querySelector('#health-status .health-row .metric') !== null);
    const settled = ([id, placeholder]) =>
      !document.getElementById(id).textContent.includes(placeholder);
    await waitFor(page, seen, 'events list', settled, ['entries', 'loading entries']);
    await waitFor(page, seen, 'report list', settled, ['reportlist', 'loading years']);
    await waitFor(page, seen, 'alert list',
      () => !document.body.textContent.includes('loading...'));
    // A new installation shows the company form in the event-form panel.
    await waitFor(page, seen, 'company form',
      () => document.getElementById('mainform').children.length > 0);
    // The balance tile asks the server on its own.
    await waitFor(page, seen, 'balanced tile', () => {
      const tile = [...document.querySelectorAll('.metric')]
        .find((m) => m.querySelector('.metric-label')?.textContent === 'balanced');
      return tile && tile.querySelector('.metric-val').textContent.trim() !== '\u2014';
    });

    const health = await page.textContent('#health-status');
    assert.match(health, /Space\s*\d+\.\d{2} MB/);
    assert.match(health, /alerts\s*None/);
    assert.match(health, /Backup Last\s*never/);

    // The style sheet and its fonts arrived: dark page, monospaced text.
    const style = await page.evaluate(() => {
      const s = getComputedStyle(document.body);
      return { bg: s.backgroundColor, font: s.fontFamily };
    });
    assert.match(style.font, /JetBrains Mono/);
    assert.equal(style.bg, 'rgb(10, 11, 13)');
    await page.evaluate(() => document.fonts.ready);
    assert.ok(await page.evaluate(() => document.fonts.check('13px "JetBrains Mono"')));

    // The command line keeps "clear" and Tab after a blank to itself.
    const quiet = seen.requests.length;
    await page.fill('#cli-input', 'clear');
    await page.press('#cli-input', 'Enter');
    assert.equal(await page.inputValue('#cli-input'), '');
    await page.fill('#cli-input', 'help ');
    await page.press('#cli-input', 'Tab');
    assert.equal(await page.inputValue('#cli-input'), 'help ');
    await page.waitForTimeout(300);
    assert.deepEqual(seen.requests.slice(quiet), []);

    assert.deepEqual(seen.foreign, [], 'requests to other hosts');
    assert.deepEqual(seen.pageErrors, [], 'uncaught page errors');
    assert.deepEqual(seen.consoleErrors, [], 'console errors');
    assert.deepEqual(seen.failed, [], 'failed requests');
    assert.deepEqual(seen.badResponses, [], 'error responses');
  } finally {
    await page.screenshot({ path: screenshotPath('dashboard.png'), fullPage: true });
    await context.close();
  }
});
