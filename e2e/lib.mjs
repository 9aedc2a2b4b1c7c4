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

// Starts the binary named by KORVANT_BIN in a fresh directory. prepare(dir)
// may put files (data/config.json, ...) in place before the start.
export async function startServer({ prepare, env = {} } = {}) {
  const bin = process.env.KORVANT_BIN;
  if (!bin) throw new Error('KORVANT_BIN is not set');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvant-e2e-'));
  if (prepare) await prepare(dir);
  const port = await freePort();
  const child = spawn(bin, ['-host', '127.0.0.1', '-port', String(port)], {
    cwd: dir,
    env: { ...process.env, PASSWORD_HASH: passwordHash(), ...env },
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
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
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
