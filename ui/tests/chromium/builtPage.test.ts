// @vitest-environment node
// Styles that matter, checked on the built page in headless Chromium: the three themes, the text-size
// scale, one width step, the policy-compatible boot; and a screenshot of the main window's header per
// theme (written to test-output/, not compared). The page is built into a private folder and served
// from 127.0.0.1 with the same script policy the desktop shell sends.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const UI = resolve(__dirname, '../..');
const OUTPUT = join(UI, 'test-output');
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:";
const TYPES: Record<string, string> = {
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.html': 'text/html',
};

if (!existsSync(CHROMIUM)) console.warn(`Chromium checks skipped: ${CHROMIUM} is not installed`);

let work: string;
let dist: string;

// The build runs as a child process without blocking this worker, which must keep answering the runner.
beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'vz-ui-page-'));
  dist = join(work, 'dist');
  await promisify(execFile)(
    process.execPath,
    [join(UI, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', dist, '--logLevel', 'error'],
    {
      cwd: UI,
      timeout: 150_000,
    },
  );
}, 180_000);

afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('built host page', () => {
  it('is the fixed host page with only the entry module script and the global sheet', () => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    expect(html).toMatch(/<html lang="ru">/);
    expect(html).toMatch(/<meta name="theme-color" content="#b00024"/);
    expect(html).toMatch(/<title>Velvicast Zodudu<\/title>/);
    const scripts = html.match(/<script\b[^>]*>/g) ?? [];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/^<script type="module" crossorigin src="\/assets\/index-[A-Za-z0-9_-]{8}\.js">$/);
    expect(html).toMatch(/<script[^>]*><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[A-Za-z0-9_-]{8}\.css">/);
    expect(html).toMatch(/<div id="root"><\/div>/);
  });

  it('puts every script in a hashed file and evaluates no text as code', () => {
    const assets = readdirSync(join(dist, 'assets'));
    const scripts = assets.filter((name) => name.endsWith('.js'));
    expect(scripts.length).toBeGreaterThan(3);
    for (const name of assets) expect(name).toMatch(/-[A-Za-z0-9_-]{8}\.(js|css|png)$/);
    for (const name of scripts) {
      const code = readFileSync(join(dist, 'assets', name), 'utf8');
      expect(code).not.toMatch(/\beval\(|new Function\(/);
    }
  });
});

describe.skipIf(!existsSync(CHROMIUM))('built page in Chromium', () => {
  let server: Server;
  let origin: string;
  let browser: Browser;

  beforeAll(async () => {
    server = createServer((request, response) => {
      const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname)).replace(/^\/+/, '');
      let file = join(dist, path);
      if (!path || !file.startsWith(dist) || !existsSync(file) || extname(file) === '') file = join(dist, 'index.html');
      const headers: Record<string, string> = { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' };
      if (file.endsWith('.html')) headers['Content-Security-Policy'] = POLICY;
      response.writeHead(200, headers);
      response.end(readFileSync(file));
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      timeout: 30_000,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    mkdirSync(OUTPUT, { recursive: true });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await new Promise((done) => server?.close(done));
  });

  async function openStudio(
    storage: Record<string, string>,
    width = 1600,
    height = 900,
  ): Promise<{ page: Page; problems: string[] }> {
    const page = await browser.newPage({ viewport: { width, height } });
    const problems: string[] = [];
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(message.text());
    });
    page.on('pageerror', (error) => problems.push(String(error)));
    await page.addInitScript(
      (entries) => {
        for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
      },
      { 'vlvc-onboarding-v1': 'complete', 'vlvc-ui-language': 'ru', ...storage },
    );
    await page.goto(`${origin}/`, { waitUntil: 'load' });
    await page.waitForSelector('.app-header .studio-pin', { timeout: 40_000 });
    return { page, problems };
  }

  const style = (page: Page, selector: string, property: string) =>
    page.$eval(selector, (element, name) => getComputedStyle(element).getPropertyValue(name).trim(), property);

  const themes = [
    {
      theme: 'dark',
      dataTheme: 'dark',
      shell: 'rgb(17, 18, 20)',
      headerLine: 'rgb(189, 23, 23)',
      panel: '#121820',
      header: 'rgb(29, 31, 34)',
    },
    {
      theme: 'light',
      dataTheme: 'light',
      shell: 'rgb(238, 240, 242)',
      headerLine: 'rgb(189, 23, 23)',
      panel: '#fff',
      header: 'rgb(255, 255, 255)',
    },
    {
      theme: 'warm',
      dataTheme: 'light',
      shell: 'rgb(238, 240, 242)',
      headerLine: 'rgb(206, 197, 179)',
      panel: '#f8f2e4',
      header: 'rgb(248, 242, 228)',
    },
  ];

  it.each(themes)('draws the $theme theme from the stored preference', async (expected) => {
    const { page, problems } = await openStudio({ 'velvicast-studio-theme': expected.theme });
    expect(await page.getAttribute('.studio-shell', 'data-theme')).toBe(expected.dataTheme);
    expect(await page.getAttribute('.studio-shell', 'data-palette')).toBe(expected.theme);
    expect(await style(page, '.studio-shell', 'background-color')).toBe(expected.shell);
    expect(await style(page, '.studio-shell', '--panel')).toBe(expected.panel);
    expect(await style(page, '.app-header', 'border-bottom-color')).toBe(expected.headerLine);
    expect(await style(page, '.app-header', 'background-color')).toBe(expected.header);
    // Outside every window root the document-root (dark) tokens hold whatever the theme.
    const outside = await page.evaluate(() => {
      const probe = document.body.appendChild(document.createElement('div'));
      probe.style.color = 'var(--muted)';
      return getComputedStyle(probe).color;
    });
    expect(outside).toBe('rgb(132, 146, 165)');
    await (await page.$('.app-header'))!.screenshot({ path: join(OUTPUT, `header-${expected.theme}.png`) });
    expect(problems).toEqual([]);
    await page.close();
  });

  it('stores the resolved theme when nothing valid was stored', async () => {
    const { page } = await openStudio({ 'velvicast-studio-theme': 'Dark' });
    await page.waitForFunction(() => localStorage.getItem('velvicast-studio-theme') !== 'Dark');
    expect(['dark', 'light']).toContain(await page.evaluate(() => localStorage.getItem('velvicast-studio-theme')));
    await page.close();
  });

  it.each([
    { size: 'normal', scaled12: '12px', scaled13: '13px' },
    { size: 'large', scaled12: '13.8px', scaled13: '14.95px' },
  ])(
    'scales sizes that follow the preference with text size $size, never the root',
    async ({ size, scaled12, scaled13 }) => {
      const { page } = await openStudio({ 'vlvc-text-size': size });
      expect(await page.getAttribute('.studio-shell', 'data-text-size')).toBe(size);
      expect(await style(page, '.studio-support-button', 'font-size')).toBe(scaled12);
      expect(await style(page, '.main-menu-popover > button', 'font-size')).toBe(scaled13);
      expect(await style(page, 'html', 'font-size')).toBe('13px');
      // The station status line is one of the fixed sizes.
      expect(await style(page, '.station-summary span', 'font-size')).toBe('11px');
      await page.close();
    },
  );

  it.each([
    { width: 1300, rail: '58px' },
    { width: 1000, rail: '48px' },
  ])('gives the tool rail column $rail at $width px wide', async ({ width, rail }) => {
    const { page } = await openStudio({}, width, 800);
    const columns = await style(page, '.studio-shell', 'grid-template-columns');
    expect(columns.split(' ')[0]).toBe(rail);
    await page.close();
  });

  it('shows the interface in English when English is stored, and the about dialog at its width', async () => {
    const { page, problems } = await openStudio({ 'vlvc-ui-language': 'en' }, 1400, 900);
    expect(await page.getAttribute('html', 'lang')).toBe('en');
    expect(await page.textContent('.studio-support-button')).toBe('Feedback');
    // At 1,400 pixels the main menu is behind its "Menu" button.
    await page.click('.main-menu-toggle');
    await page.click('button[title="1.0 Beta"]');
    const width = await page.$eval('.studio-about-dialog', (element) => element.getBoundingClientRect().width);
    expect(width).toBe(560);
    expect(await page.textContent('#demo-center-title')).toBe('Velvicast Zodudu');
    expect(problems).toEqual([]);
    await page.close();
  });
});
