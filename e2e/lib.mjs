// Shared pieces of the browser tests: a korvant server in a temporary
// directory on a loopback port, a headless Debian chromium, and a watcher
// that records every request to another host and every console error.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const PASSWORD = 'correct horse';
// bcrypt of PASSWORD at cost 4, used when no hashing tool is given.
const FALLBACK_HASH = '$2b$04$lKSFSnnGwmoN4vZM3IMe3OOGHImYfFrWRORsTiDuN.Gg0X3TAQpz2';

const here = path.dirname(fileURLToPath(import.meta.url));
export const OUT_DIR = path.join(here, 'out');

// How long the server may take to accept connections after spawning.
const START_TIMEOUT_MS = 30_000;

export function passwordHash(password = PASSWORD) {
  const tool = process.env.KORVANT_PASSWD_BIN;
  if (!tool) return FALLBACK_HASH;
  const r = spawnSync(tool, [], { input: password + '\n', encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`korvant-passwd failed: ${r.stderr}`);
  return r.stdout.trim();
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForServer(url, child) {
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`korvant exited with ${child.exitCode}`);
    try {
      await fetch(url + '/login');
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error('korvant did not start in time');
}

// Starts the binary named by KORVANT_BIN in a fresh directory, or in dir
// when given (to start again where an earlier run stopped, on the same port
// so that an open page keeps its origin). prepare(dir) may
// put files (data/config.json, ...) in place before the start. With dotenv
// the password hash reaches the server only through a .env file written the
// way scripts/run.sh writes it, not through the environment.
export async function startServer({ prepare, env = {}, dir, dotenv = false, port } = {}) {
  const bin = process.env.KORVANT_BIN;
  if (!bin) throw new Error('KORVANT_BIN is not set');
  dir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'korvant-e2e-'));
  if (prepare) await prepare(dir);
  const childEnv = { ...process.env, ...env };
  if (dotenv) {
    delete childEnv.PASSWORD_HASH;
    if (!fs.existsSync(path.join(dir, '.env'))) writeDotenv(dir);
  } else {
    childEnv.PASSWORD_HASH ??= passwordHash();
  }
  port ??= await freePort();
  const child = spawn(bin, ['-host', '127.0.0.1', '-port', String(port)], {
    cwd: dir,
    env: childEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.resume();
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitForServer(url, child);
  } catch (e) {
    child.kill('SIGKILL');
    throw new Error(`${e.message}\n${stderr}`);
  }
  return {
    url,
    port,
    dir,
    // Ends the process; keep leaves the directory for a later start.
    async stop({ keep = false } = {}) {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      if (!keep) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The line scripts/run.sh appends to .env on a first start: the hash of the
// password given without a trailing newline, single-quoted, file mode 0600.
export function writeDotenv(dir, password = PASSWORD) {
  const tool = process.env.KORVANT_PASSWD_BIN;
  let hash = FALLBACK_HASH;
  if (tool) {
    const r = spawnSync(tool, [], { input: password, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`korvant-passwd failed: ${r.stderr}`);
    hash = r.stdout.trim();
  }
  fs.writeFileSync(path.join(dir, '.env'), `PASSWORD_HASH='${hash}'\n`, { mode: 0o600 });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic',
    ],
  });
}

// Records what a page does that a test must not allow: requests to any host
// but the server's, console errors, uncaught exceptions, failed requests.
export function watchPage(page, serverUrl) {
  const origin = new URL(serverUrl).origin;
  const seen = {
    foreign: [], consoleErrors: [], pageErrors: [], failed: [], requests: [], badResponses: [],
  };
  page.on('request', (req) => {
    const u = req.url();
    seen.requests.push(`${req.method()} ${u}`);
    if (u.startsWith('data:') || u.startsWith('blob:') || u === 'about:blank') return;
    if (new URL(u).origin !== origin) seen.foreign.push(u);
  });
  page.on('console', (msg) => {
    if (msg.type() === 'error') seen.consoleErrors.push(`${msg.text()} @ ${msg.location().url}`);
  });
  page.on('pageerror', (err) => seen.pageErrors.push(String(err)));
  page.on('response', (res) => {
    if (res.status() >= 400) seen.badResponses.push(`${res.status()} ${res.url()}`);
  });
  page.on('requestfailed', (req) => seen.failed.push(`${req.url()}: ${req.failure()?.errorText}`));
  return seen;
}

// Waits until predicate (run in the page) holds; a timeout names what was
// awaited and what the page did meanwhile.
export async function waitFor(page, seen, what, predicate, arg) {
  try {
    await page.waitForFunction(predicate, arg, { timeout: 15_000 });
  } catch (e) {
    throw new Error(`${what}: ${e.message}\nbad responses: ${seen.badResponses.join(', ')}` +
      `\nconsole errors: ${seen.consoleErrors.join(' | ')}`);
  }
}

// Logs in through the real login page and waits for the dashboard.
export async function login(page, serverUrl, password = PASSWORD) {
  await page.goto(serverUrl + '/login');
  await page.fill('#passwordInput', password);
  await Promise.all([
    page.waitForURL(serverUrl + '/'),
    page.click('#submitBtn'),
  ]);
}

export function screenshotPath(name) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  return path.join(OUT_DIR, name);
}

// Asserts that a page did nothing a test must not allow. Leaving a page
// cancels its pending loads (net::ERR_ABORTED); nothing else may fail.
export function assertClean(seen) {
  const problems = {
    'requests to other hosts': seen.foreign,
    'uncaught page errors': seen.pageErrors,
    'console errors': seen.consoleErrors,
    'failed requests': seen.failed.filter((f) => !f.endsWith('net::ERR_ABORTED')),
    'error answers': seen.badResponses,
  };
  for (const [what, list] of Object.entries(problems)) {
    if (list.length) throw new Error(`${what}:\n  ${list.join('\n  ')}`);
  }
}

// Marks what the container holds now, runs action, and waits until htmx has
// put new content there (nothing marked left, something new present). Used
// where the new content may look like the old.
export async function reloaded(page, seen, selector, action) {
  await page.evaluate((sel) => {
    for (const el of document.querySelectorAll(`${sel} > *`)) el.dataset.stale = '1';
  }, selector);
  await action();
  await waitFor(page, seen, `new content in ${selector}`, (sel) => {
    const box = document.querySelector(sel);
    return box && box.children.length > 0 && !box.querySelector(':scope > [data-stale]');
  }, selector);
}

// The account picker of one section inside the dashboard's form area.
export function picker(page, section) {
  return page.locator('#mainform .picker').filter({
    has: page.locator('.panel-title', { hasText: new RegExp(`^${section}$`) }),
  });
}

// Creates an account through the picker of its section (scope: where that
// picker sits) and waits until the picker's select offers it.
export async function createAccount(page, section, name, category, scope = page.locator('#mainform')) {
  const p = scope.locator('.picker').filter({
    has: page.locator('.panel-title', { hasText: new RegExp(`^${section}$`) }),
  }).last();
  await p.getByRole('button', { name: 'Create New Account' }).click();
  await p.locator('input[name="name"]').fill(name);
  await p.locator('input[name="category"]').fill(category);
  await p.getByRole('button', { name: 'Create Account' }).click();
  await scope.locator(`select[name="${section}"] option`, { hasText: name })
    .waitFor({ state: 'attached' });
}

// Loads an event form into the form area through its dashboard button.
export async function openForm(page, button, postPath) {
  await page.getByRole('button', { name: button, exact: true }).click();
  const form = page.locator(`#mainform form[hx-post="${postPath}"]`);
  await form.waitFor();
  return form;
}

// Types a command into the dashboard's command line, presses Enter and
// returns the reply the server appended to the history.
export async function runCli(page, seen, command) {
  const lines = page.locator('#cli-history .cli-line');
  const before = await lines.count();
  const input = page.locator('#cli-input');
  await input.pressSequentially(command);
  await input.press('Enter');
  await waitFor(page, seen, `reply to ${command}`, (n) =>
    document.querySelectorAll('#cli-history .cli-line').length > n &&
    document.getElementById('cli-input').value === '', before);
  const line = lines.nth(before);
  const out = line.locator('.cli-output');
  return {
    command: await line.locator('.cli-cmd').textContent(),
    output: await out.textContent(),
    error: await out.evaluate((el) => el.classList.contains('cli-error')),
  };
}

// Fails when part of the element is cut off by an ancestor that clips its
// overflow (a file input hidden behind an ellipsis can still be clicked, so
// click checks alone do not see it).
export async function assertNotCutOff(locator, what) {
  await locator.scrollIntoViewIfNeeded();
  const clip = await locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    for (let a = el.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = a.getBoundingClientRect();
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5 ||
          r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) {
        return `<${a.tagName.toLowerCase()} class="${a.className}">`;
      }
    }
    return null;
  });
  if (clip) throw new Error(`${what} is cut off by ${clip}`);
}

// The text of a PDF as pdftotext (poppler) lays it out.
export function pdfText(file) {
  const r = spawnSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`pdftotext failed: ${r.stderr}`);
  return r.stdout;
}

// Reads an XLSX workbook with python3's standard library only: a list of
// [sheet name, {cell reference: value}] in workbook order. Texts come back
// as strings, numbers as numbers, booleans as booleans.
const READ_XLSX = String.raw`
import json, sys, zipfile
import xml.etree.ElementTree as ET
M = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
R = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'
z = zipfile.ZipFile(sys.argv[1])
def text(node):
    return ''.join(t.text or '' for t in node.iter(M + 't'))
shared = []
if 'xl/sharedStrings.xml' in z.namelist():
    shared = [text(si) for si in ET.fromstring(z.read('xl/sharedStrings.xml')).findall(M + 'si')]
rels = {r.get('Id'): r.get('Target') for r in ET.fromstring(z.read('xl/_rels/workbook.xml.rels'))}
out = []
for sheet in ET.fromstring(z.read('xl/workbook.xml')).find(M + 'sheets'):
    target = rels[sheet.get(R + 'id')]
    part = target.lstrip('/') if target.startswith('/') else 'xl/' + target
    cells = {}
    for c in ET.fromstring(z.read(part)).iter(M + 'c'):
        kind, v = c.get('t'), c.find(M + 'v')
        if kind == 's':
            val = shared[int(v.text)]
        elif kind == 'inlineStr':
            val = text(c)
        elif kind == 'b':
            val = v.text == '1'
        elif kind == 'str':
            val = v.text or ''
        elif v is None:
            continue
        else:
            n = float(v.text)
            val = int(n) if n.is_integer() else n
        cells[c.get('r')] = val
    out.append([sheet.get('name'), cells])
print(json.dumps(out, ensure_ascii=False))
`;

export function readXlsx(file) {
  const r = spawnSync('python3', ['-c', READ_XLSX, file], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`reading ${file} failed: ${r.stderr}`);
  return JSON.parse(r.stdout);
}
