import { launchChromium } from "/work/wt/scoreview/ui/e2e/program.mjs";
import { buildPage, removePage, servePage } from "/work/wt/scoreview/ui/e2e/notation_page/serve.mjs";
const page0 = buildPage();
const server = await servePage(page0, "/work/shared/testdata/guitarpro");
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  await page.evaluate((path) => window.notationPage.load(path), "guitarpro5/canon.gp5");
  for (let round = 0; round < 3; round++) for (const w of [700, 1000, 1600]) {
    const t = await page.evaluate((w) => window.notationPage.timeLayout(w, 10).map((r) => r.slice().sort((a,b)=>a-b)[5]), w);
    console.log(round, w, t.map((x) => x.toFixed(1)).join(" "));
  }
} finally { await browser.close(); await server.close(); removePage(page0); }
