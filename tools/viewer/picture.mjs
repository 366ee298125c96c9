// Draws a --view page in headless Chromium and saves what it shows, without its panel, as a PNG: the
// page opens through the document's first camera, else its framed orbit view. Used by scene-import --picture.
// Usage: node picture.mjs CHROMIUM PAGE.html PICTURE.png WIDTH HEIGHT
// Prints the viewer's status as one JSON line; exits 1, with the reason, when the page reported an error or
// the browser failed. A script error on the page ends the wait at once.
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [chromium, page, picture, width, height] = process.argv.slice(2);
if (!height) {
  console.error('usage: node picture.mjs CHROMIUM PAGE.html PICTURE.png WIDTH HEIGHT');
  process.exit(2);
}
const errors = [];
class PageError extends Error {}
let browser = null;
try {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // No GPU is assumed: WebGL runs on Chromium's software renderer.
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  });
  const tab = await browser.newPage();
  await tab.setViewport({ width: Number(width), height: Number(height) });
  // A script error means the page will not draw: the picture fails at once with it rather than waiting.
  let pageFailed;
  const failure = new Promise((resolve, reject) => { pageFailed = reject; });
  failure.catch(() => {});
  tab.on('pageerror', (error) => {
    errors.push(`page: ${error.message}`);
    pageFailed(new PageError());
  });
  // The page is self-contained; nothing beyond it is fetched.
  const pageUrl = pathToFileURL(page).href;
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    const url = request.url();
    if (url === pageUrl || url.startsWith('data:') || url.startsWith('blob:')) request.continue();
    else request.abort();
  });
  await tab.goto(pageUrl, { waitUntil: 'load' });
  await Promise.race([
    tab.waitForFunction(() => window.sceneViewer && (window.sceneViewer.ready || window.sceneViewer.error),
      { timeout: 120000 }),
    failure,
  ]);
  await tab.evaluate(() => { document.getElementById('panel').style.display = 'none'; });
  // One more frame drawn without the panel.
  await tab.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const status = await tab.evaluate(() => ({ ...window.sceneViewer }));
  console.log(JSON.stringify({ view: status.view, objects: status.objects, cameras: status.cameras, error: status.error }));
  if (status.error) errors.push(`viewer: ${status.error}`);
  await tab.screenshot({ path: picture });
} catch (error) {
  if (!(error instanceof PageError)) errors.push(`browser: ${error.message}`);
} finally {
  if (browser) await browser.close();
}
for (const error of errors) console.log(error);
process.exit(errors.length > 0 ? 1 : 0);
