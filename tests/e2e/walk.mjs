// The main road of the page in a real browser against the real backend: catalogue a folder,
// watch the task tray, browse, search, select, preview, export, remove, pair a phone and
// switch the theme. Saves a screenshot of every screen.
//
//   node walk.mjs --harness PATH --web WEB_SOURCE_DIR --dist BUILT_PAGE_DIR --out OUTPUT_DIR
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { launchChromium, VIEWPORT } from './browser.mjs';
import { makeBrowseThumb, makePhotos } from './fixtures.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
for (const k of ['harness', 'web', 'dist', 'out']) {
  if (!args[k]) {
    console.error(`walk: --${k} is required`);
    process.exit(2);
  }
  args[k] = resolve(args[k]);
}
if (!existsSync(join(args.dist, 'index.html'))) {
  console.error(`walk: no built page in ${args.dist} (run npm run build in web/)`);
  process.exit(2);
}

const require = createRequire(join(args.web, 'package.json'));
const jsQR = require('jsqr');
const { PNG } = require('pngjs');

const WAIT = 30_000;
const out = args.out;
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'quillmar-e2e-'));
const photosRoot = join(work, 'photos');
const exportDir = join(work, 'exported');
mkdirSync(exportDir, { recursive: true });

let harness;
let browser;
let page;
let passed = 0;
let failed = 0;

function check(cond, message) {
  if (!cond) throw new Error(message);
}

async function step(name, fn) {
  const started = Date.now();
  try {
    await fn();
    passed++;
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (err) {
    failed++;
    console.log(`FAIL ${name}: ${err && err.stack ? err.stack : err}`);
    if (page) await page.screenshot({ path: join(out, `failed-${name.replace(/\W+/g, '-')}.png`) }).catch(() => {});
    throw err;
  }
}

async function shot(name) {
  await page.waitForTimeout(350); // let toasts and transitions settle for the picture
  await page.screenshot({ path: join(out, `${name}.png`) });
}

function startHarness() {
  return new Promise((resolve, reject) => {
    const child = spawn(
      args.harness,
      ['--data-dir', join(work, 'data'), '--cache-dir', join(work, 'cache'), '--web-dir', args.dist],
      { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, QUILLMAR_LOG: process.env.QUILLMAR_LOG || 'warn' } },
    );
    child.stderr.on('data', (d) => process.stderr.write(`[harness] ${d}`));
    child.on('exit', (code) => reject(new Error(`harness ended early with code ${code}`)));
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      const m = /^harness (http:\/\/127\.0\.0\.1:\d+) token=([0-9a-f]+)$/.exec(line);
      if (!m) reject(new Error(`unexpected harness line: ${line}`));
      else resolve({ child, url: m[1], token: m[2] });
    });
  });
}

async function backend(path, body) {
  const res = await fetch(`${harness.url}${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'x-harness-token': harness.token, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const value = await res.json();
  if (!res.ok) throw new Error(`${path}: ${JSON.stringify(value)}`);
  return value;
}

const answerDialog = (kind, answer) => backend('/harness/dialog-answer', { kind, answer });
const emit = (event, payload) => backend('/harness/emit', { event, payload });
const tiles = () => page.locator('[data-asset-tile]');
const toast = (text) => page.locator('[role="alert"]', { hasText: text });

async function waitForCount(locator, n, what) {
  await page.waitForFunction(
    ([sel, count]) => document.querySelectorAll(sel).length === count,
    [locator, n],
    { timeout: WAIT },
  ).catch(async () => {
    throw new Error(`${what}: expected ${n}, found ${await page.locator(locator).count()}`);
  });
}

async function theme() {
  return page.evaluate(() => document.documentElement.getAttribute('data-theme'));
}

async function main() {
  const files = makePhotos(photosRoot, join(work, 'scratch'));
  makeBrowseThumb(join(work, 'cache'), join(work, 'scratch'));
  harness = await startHarness();
  browser = await launchChromium(args.web);
  page = browser.context.pages()[0] ?? (await browser.context.newPage());
  page.setDefaultTimeout(WAIT);
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));

  await step('opens on Drives & Folders with the stored theme', async () => {
    await page.goto(`${harness.url}/some/unknown/route?token=${harness.token}`);
    await page.waitForURL('**/catalog');
    await page.getByRole('heading', { name: 'Catalog', exact: true }).waitFor();
    await page.getByText('Nothing cataloged yet.', { exact: false }).waitFor();
    check((await theme()) === 'light', `theme ${await theme()}`);
    await shot('01-catalog-empty');
  });

  await step('catalogues a folder from Drives & Folders', async () => {
    await answerDialog('open', photosRoot);
    await page.getByRole('button', { name: 'Catalog a Folder…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Catalog “photos”' });
    await dialog.waitFor();
    await dialog.getByText('≈', { exact: false }).waitFor();
    check((await dialog.textContent()).includes(`of previews for ${files.length} photos at 2048px q80`), 'estimate line');
    await dialog.getByRole('button', { name: '2560px' }).click();
    await page.waitForFunction(() => document.querySelector('[data-estimate]')?.textContent?.includes('2560px q80'));
    await shot('02-catalog-folder-dialog');
    await dialog.getByRole('button', { name: 'Start Cataloging' }).click();
    const calls = await backend('/harness/shell-calls');
    check(calls[0].op === 'dialog.open' && calls[0].options.title === 'Choose a folder or drive to catalog' && calls[0].options.directory === true,
      `picker call ${JSON.stringify(calls[0])}`);
  });

  await step('watches the task tray finish', async () => {
    await page.locator('[data-task-tray]').getByText('Catalog · photos').waitFor();
    await page.locator('[data-task-status="success"]').waitFor();
    const done = toast('Cataloged ');
    await done.waitFor();
    const text = await done.textContent();
    check(text.includes(`${files.length} new, 0 already known`), `toast: ${text}`);
    await page.locator('[data-volume-card]').first().waitFor();
    await page.locator('[data-catalog-stats]').getByText(`${files.length} photos`, { exact: false }).waitFor();
    await shot('03-catalog-ingested');
    const dim = await backend('/invoke/settings_get', { key: 'catalog_preview_dim' });
    check(dim === '2560', `chip saved ${dim}`);
  });

  // Every tile's picture box: one height for all and a 4:3 ratio, and every tile of a grid row
  // as tall as the others, whatever the pictures' shapes and whether they have loaded.
  const tileBoxes = () => page.evaluate(() => [...document.querySelectorAll('[data-asset-tile]')].map((t) => {
    const box = t.querySelector('[data-tile-picture]').getBoundingClientRect();
    const tile = t.getBoundingClientRect();
    return { name: t.querySelector('img')?.alt ?? '', width: box.width, height: box.height, top: Math.round(tile.top), tile: tile.height };
  }));
  const checkTileBoxes = (boxes, when) => {
    const rowHeight = new Map();
    for (const b of boxes) if (!rowHeight.has(b.top)) rowHeight.set(b.top, b.tile);
    const bad = boxes.filter((b) => Math.abs(b.width / b.height - 4 / 3) > 0.02 || Math.abs(b.height - boxes[0].height) > 1
      || Math.abs(b.tile - rowHeight.get(b.top)) > 1);
    check(boxes.length > 0 && bad.length === 0, `${when}: uneven picture boxes ${JSON.stringify(bad)} against ${JSON.stringify(boxes[0])}`);
  };

  await step('opens Library and shows every photo in even 4:3 tiles', async () => {
    await page.getByRole('link', { name: 'Library' }).click();
    await page.waitForURL('**/library');
    await waitForCount('[data-asset-tile]', files.length, 'tiles');
    checkTileBoxes(await tileBoxes(), 'as the tiles appear');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-asset-tile] img')].every((i) => i.complete && i.naturalWidth > 0));
    checkTileBoxes(await tileBoxes(), 'once the thumbs loaded');
    await shot('04-library');
    // A narrow window puts more rows below the fold; the end of the scroll shows the last tile.
    await page.setViewportSize({ width: 760, height: 480 });
    const scroller = page.locator('[data-grid-scroll]');
    await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await page.waitForTimeout(300);
    await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    const lastVisible = await scroller.evaluate((el) => {
      const all = el.querySelectorAll('[data-asset-tile]');
      const last = all[all.length - 1].getBoundingClientRect();
      const view = el.getBoundingClientRect();
      return last.bottom <= view.bottom + 1 && last.top >= view.top - 1;
    });
    check(lastVisible, 'the last tile shows at the end of the scroll');
    checkTileBoxes(await tileBoxes(), 'in a narrow window');
    await page.setViewportSize(VIEWPORT);
    await scroller.evaluate((el) => el.scrollTo({ top: 0 }));
  });

  await step('page images come only from subfolders of the data and cache folders', async () => {
    const src = await tiles().first().locator('img').getAttribute('src');
    check(src.startsWith(`${harness.url}/asset?`), `thumb URL ${src}`);
    const status = async (path, token = harness.token) =>
      (await fetch(`${harness.url}/asset?token=${token}&path=${encodeURIComponent(path)}`)).status;
    check((await fetch(src)).status === 200, 'thumb served');
    check((await status(join(work, 'data', 'harrowick-local.db'))) === 403, 'database refused');
    check((await status(files[0].path)) === 403, 'photo file outside the scope refused');
    check((await status(`${work}/data/catalog-derivatives/../../photos/${files[0].folder}/${files[0].name}`)) === 403, 'dot-dot refused');
    check((await status(files[0].path, 'wrong')) === 401, 'wrong token refused');
  });

  await step('searches by keyword and by person', async () => {
    const search = page.getByPlaceholder('Search filename, person, keyword…');
    await search.fill('netball');
    await waitForCount('[data-asset-tile]', files.filter((f) => f.keywords.includes('netball')).length, 'netball tiles');
    await search.fill('Bo Park');
    await waitForCount('[data-asset-tile]', files.filter((f) => f.people.includes('Bo Park')).length, 'Bo Park tiles');
    await shot('05-library-search');
    await search.fill('');
    await waitForCount('[data-asset-tile]', files.length, 'tiles after clearing');
  });

  await step('selects tiles with click, Ctrl-click and Shift-click', async () => {
    await tiles().nth(0).click();
    await tiles().nth(2).click({ modifiers: ['Control'] });
    await page.locator('[data-selection-count]').getByText('2 selected').waitFor();
    await tiles().nth(4).click({ modifiers: ['Shift'] });
    await page.locator('[data-selection-count]').getByText('4 selected').waitFor();
    await shot('06-library-selection');
    await page.keyboard.press('Escape');
    await waitForCount('[data-asset-tile][data-selected]', 0, 'selected after Escape');
  });

  await step('exports the selection as HD previews', async () => {
    await tiles().nth(0).click();
    await tiles().nth(1).click({ modifiers: ['Control'] });
    await page.getByRole('button', { name: 'Export (2)…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Export 2 photos' });
    await dialog.waitFor();
    await answerDialog('open', join(exportDir, 'batch'));
    await dialog.getByRole('button', { name: /Export HD Previews/ }).click();
    await toast('Exported 2 files').waitFor();
    await dialog.waitFor({ state: 'detached' });
    await waitForCount('[data-asset-tile][data-selected]', 0, 'selection cleared after export');
  });

  let viewedName;
  await step('opens the viewer and steps with the arrow keys', async () => {
    await tiles().nth(0).dblclick();
    const viewer = page.locator('[data-asset-viewer]');
    await viewer.waitFor();
    await page.waitForFunction(() => {
      const img = document.querySelector('[data-viewer-image]');
      return img && img.complete && img.naturalWidth > 0;
    });
    const first = await page.locator('[data-viewer-title]').textContent();
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((t) => document.querySelector('[data-viewer-title]')?.textContent !== t, first);
    viewedName = await page.locator('[data-viewer-title]').textContent();
    await viewer.getByRole('heading', { name: 'Originals' }).waitFor();
    await viewer.getByText('Reveal in file manager').first().waitFor();
    await shot('07-viewer');
  });

  await step('exports one file from the viewer', async () => {
    const dest = join(exportDir, 'one_preview.jpg');
    await answerDialog('save', dest);
    await page.getByRole('button', { name: 'Export Preview…' }).click();
    await toast(`Exported to ${dest}`).waitFor();
    const bytes = readFileSync(dest);
    check(bytes[0] === 0xff && bytes[1] === 0xd8, 'exported file is a JPEG');
    const calls = await backend('/harness/shell-calls');
    const save = calls.filter((c) => c.op === 'dialog.save').pop();
    check(save.options.title === 'Export' && save.options.defaultPath === viewedName.replace(/\.[^.]+$/, '') + '_preview.jpg',
      `save dialog ${JSON.stringify(save)}`);
    await page.keyboard.press('Escape');
    await page.locator('[data-asset-viewer]').waitFor({ state: 'detached' });
  });

  await step('removes one asset from the catalogue through the context menu', async () => {
    const victim = await tiles().nth(3).getAttribute('data-asset-tile');
    await tiles().nth(3).click({ button: 'right' });
    const menu = page.getByRole('menu');
    await menu.waitFor();
    await menu.getByText('Catalog item', { exact: true }).waitFor();
    await shot('08-library-context-menu');
    await menu.getByRole('menuitem', { name: 'Remove from Catalog…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Remove 1 photo from the catalog?' });
    await dialog.waitFor();
    await shot('09-remove-dialog');
    await dialog.getByRole('button', { name: 'Remove from Catalog' }).click();
    await toast('Removed 1 photo from the catalog — originals untouched.').waitFor();
    await waitForCount('[data-asset-tile]', files.length - 1, 'tiles after removal');
    check((await page.locator(`[data-asset-tile="${victim}"]`).count()) === 0, 'removed tile gone');
    check(files.every((f) => existsSync(f.path)), 'every original still on disk');
  });

  await step('follows menu events and the screen keys', async () => {
    await emit('menu-event', 'view_catalog');
    await page.waitForURL('**/catalog');
    await page.keyboard.press('Control+Alt+Digit2');
    await page.waitForURL('**/library');
    await emit('menu-event', 'open_settings');
    await page.waitForURL('**/settings');
    await emit('menu-event', 'help_shortcuts');
    const help = page.getByRole('dialog', { name: 'Help' });
    await help.getByRole('heading', { name: 'Keyboard shortcuts' }).waitFor();
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });
    await emit('confirm-quit', null);
    const quit = page.getByRole('dialog', { name: 'Pairvane is still processing' });
    await quit.waitFor();
    await quit.getByRole('button', { name: 'Keep working' }).click();
    await quit.waitFor({ state: 'detached' });
  });

  await step('Escape closes each dialog of Drives & Folders', async () => {
    await page.getByRole('link', { name: 'Drives & Folders' }).click();
    const closesOnEscape = async (open, name) => {
      await open();
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' }).catch(() => check(false, `Escape left "${name}" open`));
    };
    await closesOnEscape(() => page.getByRole('button', { name: 'Preview Quality…' }).click(), 'Preview Size & Quality');
    await closesOnEscape(() => page.getByRole('button', { name: 'Pair Phone…' }).click(), 'Pair a Phone');
    await closesOnEscape(async () => {
      await answerDialog('open', photosRoot);
      await page.getByRole('button', { name: 'Catalog a Folder…' }).click();
    }, 'Catalog “photos”');
    await closesOnEscape(() => page.locator('[data-volume-card="Internal Disk"]').getByRole('button', { name: 'Forget drive…' }).click(),
      'Forget drive “Internal Disk”?');
  });

  await step('regenerates previews from Preview Quality…', async () => {
    await page.getByRole('link', { name: 'Drives & Folders' }).click();
    await page.getByRole('button', { name: 'Preview Quality…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Preview Size & Quality' });
    await dialog.getByText(`${files.length - 1} of ${files.length - 1} existing previews already match 2560px q80.`).waitFor();
    await dialog.getByRole('button', { name: 'q85' }).click();
    await dialog.getByText(`0 of ${files.length - 1} existing previews already match 2560px q85.`).waitFor();
    await shot('10-preview-quality');
    await dialog.getByRole('button', { name: 'Regenerate Previews' }).click();
    await dialog.waitFor({ state: 'detached' });
    await toast(`Regenerated ${files.length - 1} previews at 2560px q85`).waitFor();
  });

  await step('pairs a phone: turns the server on and reads the QR', async () => {
    await page.getByRole('link', { name: 'Drives & Folders' }).click();
    await page.getByRole('button', { name: 'Pair Phone…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Pair a Phone' });
    await dialog.waitFor();
    await dialog.locator('[data-sync-state]').getByText('· off').waitFor();
    // "Turn On" does nothing until the status has been read (the address line fills in).
    await page.waitForFunction(() => /:48152 · /.test(document.querySelector('[data-sync-address]')?.textContent ?? ''));
    await dialog.getByRole('button', { name: 'Turn On' }).click();
    await dialog.locator('[data-sync-state]').getByText('· on').waitFor();
    const qr = dialog.locator('[data-pairing-qr]');
    await qr.waitFor();
    await shot('11-pair-phone');
    const png = PNG.sync.read(await qr.screenshot());
    const code = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
    check(code, 'QR code could not be read');
    const pairing = JSON.parse(code.data);
    check(Object.keys(pairing).join(',') === 'host,name,port,token,v', `payload keys ${code.data}`);
    check(pairing.port === 48152 && pairing.v === 1 && /^[0-9a-f]{64}$/.test(pairing.token), `payload ${code.data}`);
    const fromBackend = await backend('/invoke/catalog_sync_qr', {});
    check(fromBackend.payload === code.data, 'QR encodes the pairing payload');
    await dialog.getByRole('button', { name: 'Turn Off' }).click();
    await dialog.locator('[data-sync-state]').getByText('· off').waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
  });

  await step('Settings shows the version and switches the theme', async () => {
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.locator('[data-app-version]').getByText('Version 0.1.1').waitFor();
    await shot('12-settings-light');
    await page.getByRole('radio', { name: /Dark/ }).click();
    check((await theme()) === 'dark', 'dark at once');
    await page.waitForFunction(
      async ([url, token]) => {
        const r = await fetch(`${url}/invoke/settings_get`, { method: 'POST', headers: { 'x-harness-token': token }, body: '{"key":"theme"}' });
        return (await r.json()) === 'dark';
      },
      [harness.url, harness.token],
    );
    await shot('13-settings-dark');
    await page.reload();
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    check((await theme()) === 'dark', 'dark after a restart of the page');
  });

  await step('every screen renders in the dark theme', async () => {
    await page.getByRole('link', { name: 'Drives & Folders' }).click();
    await page.locator('[data-volume-card]').first().waitFor();
    await page.locator('[data-folder-row]').first().getByRole('button', { name: 'Show subfolders' }).click();
    await shot('14-catalog-dark');
    await page.getByRole('link', { name: 'Library' }).click();
    await waitForCount('[data-asset-tile]', files.length - 1, 'tiles in dark');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-asset-tile] img')].every((i) => i.complete && i.naturalWidth > 0));
    await shot('15-library-dark');
    await page.getByRole('button', { name: 'Help' }).click();
    await page.getByRole('dialog', { name: 'Help' }).getByRole('heading', { name: 'Getting started' }).waitFor();
    await shot('16-help-dark');
    await page.keyboard.press('Escape');
  });

  await step('Diagnostics reports the image self-test through the asset URL', async () => {
    await emit('menu-event', 'help_diagnostics');
    await page.waitForURL('**/diagnostics');
    const report = page.locator('[data-diagnostics-report]');
    await page.waitForFunction(() => !document.querySelector('[data-diagnostics-report]')?.textContent?.includes('Gathering diagnostics…'));
    const text = await report.textContent();
    check(text.startsWith('=== Quillmar — Diagnostic Report ==='), 'report heading');
    check(text.includes('--- CSS sanity probe ---') && text.includes('grid -> display:grid (expect grid)'), 'css probe');
    check(text.includes('w-full -> width:200px'), 'utility width');
    if (text.includes('Sample cached thumb:')) check(text.includes('<img> load: LOADED 640x480 — asset:// renders OK'), 'image self-test');
    else check(text.includes('diagnostics_report FAILED') || text.includes('No cached thumbnail available'), 'self-test section');
    await shot('16b-diagnostics-dark');
  });

  await step('pages a large offline drive 200 tiles at a time as the grid scrolls', async () => {
    const bulk = 445;
    execFileSync('python3', ['-c', `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
cur = db.execute("INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES ('bulk-uuid', 'Bulk Card', NULL)")
vol = cur.lastrowid
for i in range(${bulk}):
    a = db.execute("INSERT INTO cat_assets (content_hash, capture_at) VALUES (?, ?)", ("%064x" % (10**6 + i), 1700000000 - i)).lastrowid
    db.execute("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES (?, ?, ?, ?)", (a, vol, "DCIM/IMG_%04d.JPG" % i, "IMG_%04d.JPG" % i))
db.commit()
`, join(work, 'data', 'harrowick-local.db')]);
    await page.getByRole('link', { name: 'Library' }).click();
    const navigator = page.locator('[data-catalog-navigator]');
    await navigator.getByRole('button', { name: /Bulk Card/ }).click();
    await page.locator('[data-scope-bar]').getByText('Drive offline — previews only').waitFor();
    await waitForCount('[data-asset-tile]', 200, 'first page');
    for (const expected of [400, bulk]) {
      await page.locator('[data-grid-scroll]').evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
      await waitForCount('[data-asset-tile]', expected, 'after scrolling');
    }
    await shot('17-library-offline-drive-dark');
    await navigator.getByRole('button', { name: 'All cataloged photos' }).click();
    await waitForCount('[data-asset-tile]', 200, 'all photos, first page');
  });

  await step('forgets the drive', async () => {
    await page.getByRole('link', { name: 'Drives & Folders' }).click();
    await page.locator('[data-volume-card="Internal Disk"]').getByRole('button', { name: 'Forget drive…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Forget drive “Internal Disk”?' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Forget Drive' }).click();
    await toast(`Forgot “Internal Disk” — ${files.length - 1} photos left the catalog. Files on the drive are untouched.`).waitFor();
    await page.locator('[data-volume-card="Internal Disk"]').waitFor({ state: 'detached' });
    await page.locator('[data-volume-card="Bulk Card"]').getByText(' · offline — previews still browsable', { exact: false }).waitFor();
    check(files.every((f) => existsSync(f.path)), 'every original still on disk');
    await shot('18-catalog-forgotten-dark');
  });

  await step('no uncaught page errors', async () => {
    check(pageErrors.length === 0, pageErrors.join('\n'));
  });
}

let code = 0;
try {
  await main();
} catch {
  code = 1;
} finally {
  await browser?.close();
  if (harness) {
    harness.child.removeAllListeners('exit');
    harness.child.kill('SIGTERM');
  }
  rmSync(work, { recursive: true, force: true });
}
console.log(`screenshots in ${out}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(code);
