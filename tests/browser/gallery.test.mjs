// Opens gallery pages in headless Chromium and checks what a user sees:
// every picture loaded, every caption the house's number and name, in order.
//
//   node gallery.test.mjs TOOL EXAMPLE_DIR WORK_DIR
//
// EXAMPLE_DIR is the folder the example run left (listings and pictures);
// WORK_DIR is where the hard-names fixture is built and the screenshot saved.
// Exits 77 (skipped) when no browser is installed, unless CI is set.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';
import test, { after, before } from 'node:test';

const [tool, exampleDir, workDir] = process.argv.slice(2).map((p) => resolve(p));
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  chromium = null;
}
if (!chromium || !existsSync(chromiumPath)) {
  const missing = chromium ? chromiumPath : 'playwright-core (npm ci in tests/browser)';
  console.error(`browser test: ${missing} is missing`);
  process.exit(process.env.CI ? 1 : 77);
}

const pages = [
  { file: '_StaticImagesSTD.html', listing: '_StaticInfoSTD.txt' },
  { file: '_StaticImagesZOPPlus.html', listing: '_StaticInfoZORPlus.txt' },
];

// The captions a page must show, from its text listing: "0003 [header] [name.jpg]".
function expectedCaptions(folder, listing) {
  const text = readFileSync(join(folder, listing), 'latin1');
  return text
    .split('\r\n')
    .filter((line) => line !== '')
    .map((line) => {
      const number = line.slice(0, line.indexOf(' '));
      const name = line.slice(line.lastIndexOf('] [') + 3, -'.jpg]'.length);
      return { number, name: Buffer.from(name, 'latin1').toString('utf8') };
    });
}

// What the browser shows: each picture's state and the caption after it.
async function galleryOf(page, folder, file) {
  await page.goto(pathToFileURL(join(folder, file)).href);
  await page.waitForLoadState('load');
  return page.evaluate(() =>
    [...document.body.querySelectorAll('img')].map((img) => ({
      src: img.getAttribute('src'),
      loaded: img.complete && img.naturalWidth > 0,
      // The page's last line end, after </body>, joins the last caption.
      caption: img.nextSibling && img.nextSibling.nodeType === Node.TEXT_NODE
        ? img.nextSibling.textContent.replace(/\n$/, '') : null,
    })),
  );
}

async function checkGallery(page, folder, { file, listing }, names) {
  const shown = await galleryOf(page, folder, file);
  const expected = expectedCaptions(folder, listing);
  // Names written down here, not taken from the tool: a wrong name in the
  // listing and the page alike must not pass.
  assert.deepEqual(expected.map((e) => e.name), names, `${listing} lists the names in order`);
  assert.equal(shown.length, expected.length, `${file}: one picture per house`);
  shown.forEach((entry, i) => {
    assert.ok(entry.loaded, `${file}: picture ${entry.src} loads`);
    assert.equal(entry.caption, `  ${expected[i].number} ${expected[i].name}`,
      `${file}: caption ${i} is the number and the name`);
  });
}

let browser;
let page;
before(async () => {
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  page = await (await browser.newContext({ viewport: { width: 900, height: 600 } })).newPage();
});
after(async () => browser && browser.close());

test('the example gallery shows every picture and caption', async () => {
  const names = ['Millhouse', 'Bakery', "Ferryman's Cottage", 'Smithy', 'Weaver & Daughters'];
  const numbers = {
    '_StaticImagesSTD.html': ['0000', '0001', '0002', '0003', '0004'],
    // Plates count here: MarketSquare before Millhouse, Garden before the Ferryman.
    '_StaticImagesZOPPlus.html': ['0001', '0002', '0004', '0005', '0006'],
  };
  for (const gallery of pages) {
    await checkGallery(page, exampleDir, gallery, names);
    const shown = await galleryOf(page, exampleDir, gallery.file);
    assert.deepEqual(shown.map((entry) => entry.caption),
      names.map((name, i) => `  ${numbers[gallery.file][i]} ${name}`),
      `${gallery.file}: the example's captions`);
  }
  mkdirSync(workDir, { recursive: true });
  await galleryOf(page, exampleDir, pages[0].file);
  await page.screenshot({ path: join(workDir, 'gallery.png'), fullPage: true });
});

test('names that are hard for a page still show as themselves', async () => {
  const names = ['A&B', "Tom's <Hut>", 'Say "Hi"', '50%', 'C#D', 'What?', 'With space', ''];
  const folder = join(workDir, 'hard-names');
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(join(folder, 'Images'), { recursive: true });
  writeFileSync(join(folder, 'static.ini'),
    ['[buildings.Plate$Yard]', ...names.map((n) => `[buildings.House$${n}]`), ''].join('\r\n'));
  const picture = join(exampleDir, 'Images', 'Millhouse.jpg');
  for (const name of names) {
    copyFileSync(picture, join(folder, 'Images', `${name}.jpg`));
  }
  execFileSync(tool, [], { cwd: folder, stdio: 'inherit' });
  for (const gallery of pages) {
    await checkGallery(page, folder, gallery, names);
  }
});
