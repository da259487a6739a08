// Logs in to the gateway in headless Chromium the way a user does, and checks that the access
// token stays with the gateway's own origin: it is kept in the tab's storage (never a cookie),
// sent as "Authorization: Bearer" by the API page and as a subprotocol on /ws, and no other
// server on this host (another port) ever receives it.
//   node login_test.mjs --program <ostrel-gateway> --modules <folder holding playwright-core>
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, v, i, all) => (i % 2 ? pairs : [...pairs, [all[i].replace(/^--/, ''), all[i + 1]]]), []));
const { chromium } = createRequire(path.resolve(args.modules, 'x.js'))('playwright-core');

let passed = 0, failed = 0;
function check(what, ok, detail = '') {
  if (ok) passed++; else { failed++; console.log(`FAILED: ${what} ${detail}`); }
}

function startGateway(home) {
  const child = spawn(args.program, ['--port', '0'], { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no address printed: ${out}`)), 20000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve({ child, port: Number(m[1]) }); }
    });
  });
}

// A server on another port of the same host, as any other local program may run: it records
// every request it gets.
function startStandIn(seen) {
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    if (req.url === '/') {
      res.setHeader('Content-Type', 'text/html');
      res.end('<img src="/favicon.ico"><img src="/pixel.png"><script>fetch("/probe", {credentials: "include"})</script>');
    } else {
      res.setHeader('Content-Type', 'text/html');
      res.end('<p>another local server</p>');
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-browser-'));
const { child: gateway, port } = await startGateway(home);
const token = fs.readFileSync(path.join(home, '.ostrel', 'gateway-token'), 'utf8').trim();
const base = `http://127.0.0.1:${port}`;
const seen = [];
const standIn = await startStandIn(seen);
const browser = await chromium.launch({
  executablePath: process.env.OSTREL_CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  const apiRequests = [];
  page.on('request', (r) => { if (r.url().startsWith(`${base}/api/`)) apiRequests.push(r); });

  // The bare address leads to the API page, which says how to log in.
  await page.goto(`${base}/`);
  check('the bare address leads to /docs', page.url() === `${base}/docs`, page.url());
  await page.waitForSelector('#ostrel-logged-out', { state: 'visible' });

  // The login link: the fragment moves into the tab's storage and leaves the address bar.
  await page.goto(`${base}/docs#token=${token}`);
  await page.waitForSelector('#ostrel-logged-in', { state: 'visible' });
  check('the token leaves the address bar', !page.url().includes(token), page.url());
  check('the token is kept in the tab', (await page.evaluate(() => sessionStorage.getItem('ostrel_token'))) === token);

  // The document's bearer scheme gives the page its Authorize button.
  check('the page offers to authorize', await page.locator('button.authorize').first().isVisible());

  // "Try it out" on GET /api/status answers 200: the page adds the token itself.
  const doc = await (await fetch(`${base}/openapi.json`)).json();
  const operationId = doc.paths['/api/status'].get.operationId;
  const tag = (doc.paths['/api/status'].get.tags || ['default'])[0];
  const block = page.locator(`#operations-${tag}-${operationId}`);
  await block.locator('.opblock-summary').first().click();
  await block.locator('button.try-out__btn').click();
  const answered = page.waitForResponse((r) => r.url() === `${base}/api/status`);
  await block.locator('button.execute').click();
  const status = await answered;
  check('Try it out is answered 200', status.status() === 200, String(status.status()));
  check('the page sends the token as a bearer token',
        apiRequests.length > 0 && apiRequests.every((r) => r.headers().authorization === `Bearer ${token}`));

  // /ws: the token travels as a subprotocol; the answer names only "ostrel".
  const opened = await page.evaluate((t) => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ws`, ['ostrel', `ostrel.token.${t}`]);
    ws.onopen = () => { resolve(ws.protocol); ws.close(); };
    ws.onerror = () => resolve('refused');
  }), token);
  check('/ws opens with the token subprotocol', opened === 'ostrel', opened);
  const refused = await page.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ws`, ['ostrel']);
    ws.onopen = () => { resolve('opened'); ws.close(); };
    ws.onerror = () => resolve('refused');
  }));
  check('/ws without the token is refused', refused === 'refused', refused);

  // An old /auth link still logs in, in the tab that opens it.
  const old = await context.newPage();
  await old.goto(`${base}/auth?token=${token}`);
  await old.waitForURL(`${base}/docs`);
  await old.waitForSelector('#ostrel-logged-in', { state: 'visible' });

  // Nothing the browser keeps for this host carries the token.
  check('no cookie is set', (await context.cookies()).length === 0, JSON.stringify(await context.cookies()));

  // Another server on this host receives no token, whether visited directly or from the API page.
  const other = `http://127.0.0.1:${standIn.address().port}`;
  await page.goto(`${other}/`);
  await page.waitForLoadState('networkidle');
  await page.goto(`${base}/docs`);
  await page.evaluate((url) => { location.href = url; }, `${other}/from-docs`);
  await page.waitForURL(`${other}/from-docs`);
  check('the other server was visited', seen.length >= 3, String(seen.length));
  const leaked = seen.filter((r) => (r.url + JSON.stringify(r.headers)).includes(token));
  check('no request to another port carries the token', leaked.length === 0, JSON.stringify(leaked));
} finally {
  await browser.close();
  standIn.close();
  gateway.kill('SIGTERM');
  fs.rmSync(home, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
