// The notation lines in Debian's Chromium: lines fill the width, bars appear
// once and in order, what is painted matches the drawing commands, the served
// music font has the table's metrics, and file texts stay text.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { LAYOUT_FILES as FILES } from "./layout_files.mjs";
import { launchChromium, openWatchedPage } from "./program.mjs";
import { buildPage, removePage, servePage } from "./notation_page/serve.mjs";

const testdata = join(import.meta.dirname, "../../../shared/testdata/guitarpro");
const shots = process.env.CHORDOVA_E2E_SHOTS ?? join(import.meta.dirname, "../../build/release/ui/e2e-shots");

let page, problems, server, browser, built;

before(async () => {
  built = buildPage();
  server = await servePage(built, testdata);
  browser = await launchChromium();
  ({ page, problems } = await openWatchedPage(browser));
  await page.setViewportSize({ width: 1500, height: 1000 });
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (built) removePage(built);
});

test("the test files are here", () => {
  for (const file of FILES) assert.ok(existsSync(join(testdata, file)), file);
});

for (const file of FILES) {
  test(`${file}: lines fill 800 and 1400 pixels, each bar once and in order`, async () => {
    const { tracks, bars } = await page.evaluate((path) => window.notationPage.load(path), file);
    for (const width of [800, 1400]) {
      for (let track = 0; track < Math.min(tracks, 3); track++) {
        assert.equal(await page.evaluate(([w, t]) => window.notationPage.show(w, t, 0), [width, track]), 0, "no failed layout");
        const lines = await page.evaluate(([w, t]) => window.notationPage.lines(w, t), [width, track]);
        const covered = lines.flatMap((l) => l.bars.flatMap((b) => Array.from({ length: b.last - b.index + 1 }, (_, i) => b.index + i)));
        assert.deepEqual(covered, Array.from({ length: bars }, (_, i) => i));
        lines.forEach((line, i) => {
          line.bars.forEach((bar, k) => {
            if (k > 0) assert.ok(Math.abs(bar.x - (line.bars[k - 1].x + line.bars[k - 1].width)) < 1e-6, "bars touch, never overlap");
          });
          const lone = line.bars.length === 1 && line.width > width;
          if (i < lines.length - 1 && !lone) assert.ok(Math.abs(line.width - width) <= 0.5, `line ${i} is ${line.width} wide`);
          else assert.ok(line.width <= width + 0.5 || lone);
        });
        // What is painted: one picture per line, labelled by its bars, as wide as its line, every command painted: an element of its own, one outline of a shared path, or one span or character of a shared text.
        // Bars are broken into lines while the view idles: every line has its block once no estimated rest is left.
        await page.waitForFunction(() => document.querySelector(".line-view-block") && !document.querySelector(".line-view-rest"));
        const atTop = await page.evaluate(() => ({
          drawn: document.querySelectorAll("svg.line-view-line").length,
          blocks: document.querySelectorAll(".line-view-block").length,
        }));
        assert.equal(atTop.blocks, lines.length, "one block per line, drawn or not");
        const far = lines.filter((l, i) => i > 0 && lines.slice(0, i).reduce((sum, m) => sum + m.height, 0) > 2000 + 2 * 1000).length;
        if (file.includes("canon") && track === 0 && width === 800) assert.ok(far > 0, "canon reaches beyond the first drawn lines");
        assert.ok(atTop.drawn <= lines.length - far, `lines far below the window are not drawn (${atTop.drawn} of ${lines.length})`);
        // Lines are drawn only near the window: bring each into view and read its picture there.
        const painted = await page.evaluate(async () => {
          const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
          const taken = [];
          for (const block of document.querySelectorAll(".line-view-block")) {
            block.scrollIntoView();
            let svg = block.querySelector("svg.line-view-line");
            for (let i = 0; !svg && i < 100; i++) {
              await frame();
              svg = block.querySelector("svg.line-view-line");
            }
            if (!svg) throw new Error(`${block.dataset.label} is not drawn in view`);
            taken.push({
              label: svg.getAttribute("aria-label"),
              width: Number(svg.getAttribute("width")),
              elements: svg.querySelector("g").childElementCount,
              painted: window.paintedItems(svg.querySelector("g")),
              ellipses: [...svg.querySelectorAll("g ellipse")].map((e) => [Number(e.getAttribute("cx")), Number(e.getAttribute("cy"))]),
              music: [...svg.querySelectorAll("g text[font-family=Bravura]")].flatMap((e) => {
                const [xs, ys] = ["x", "y"].map((name) => e.getAttribute(name).split(" ").map(Number));
                return xs.map((x, k) => [x, ys[k]]);
              }).sort((a, b) => a[0] - b[0] || a[1] - b[1]),
            });
          }
          window.scrollTo(0, 0);
          return taken;
        });
        assert.equal(painted.length, lines.length);
        const sum = (values) => values.reduce((a, b) => a + b, 0);
        if (file.includes("canon")) assert.ok(sum(painted.map((p) => p.elements)) < 0.7 * sum(lines.map((l) => l.commands)), `strokes, fills and characters share elements: ${sum(painted.map((p) => p.elements))} elements for ${sum(lines.map((l) => l.commands))} commands`);
        painted.forEach((picture, i) => {
          const first = lines[i].bars[0].index + 1;
          const last = lines[i].bars[lines[i].bars.length - 1].last + 1;
          assert.equal(picture.label, first === last ? `Bar ${first}` : `Bars ${first}\u2013${last}`);
          assert.equal(picture.width, lines[i].width);
          assert.equal(picture.painted, lines[i].commands);
          assert.ok(picture.elements <= lines[i].commands);
          assert.deepEqual(picture.ellipses, lines[i].ellipses, "repeat dots where the commands put them");
          assert.deepEqual(picture.music, [...lines[i].music].sort((a, b) => a[0] - b[0] || a[1] - b[1]), "music glyphs where the commands put them");
        });
        await page.waitForFunction(() => document.querySelector("[data-part=cursor]:not([hidden])")?.dataset.bar === "1");
        if (track === 0) {
          const name = file.split("/").pop().replace(/\W+/g, "-");
          await page.locator("#root").screenshot({ path: join(shots, `notation-${name}-${width}.png`) });
        }
      }
    }
    assert.deepEqual(problems, []);
  });
}

// Pictures to look at: a bend-heavy score in notes, and drum bars with short beamed notes.
test("bends in notes and the drum bars are painted as laid out", async () => {
  const scenes = [
    { file: "guitarpro7/bends-advanced.gp", track: 0, notation: "notes", bars: [1, 6, 10] },
    { file: "guitarpro5/nightwish.gp5", track: 10, notation: "tab", bars: [22, 30, 31] },
  ];
  // The pictures are taken as drawn, without the lines' fade-in.
  await page.emulateMedia({ reducedMotion: "reduce" });
  for (const { file, track, notation, bars } of scenes) {
    await page.evaluate((path) => window.notationPage.load(path), file);
    assert.equal(await page.evaluate(([t, n]) => window.notationPage.show(1000, t, 0, n), [track, notation]), 0, "no failed layout");
    const lines = await page.evaluate(([t, n]) => window.notationPage.lines(1000, t, n), [track, notation]);
    const wanted = [...new Set(bars.map((bar) => lines.findIndex((l) => l.bars.some((b) => b.index <= bar - 1 && bar - 1 <= b.last))))];
    assert.ok(wanted.every((i) => i >= 0), "every wanted bar is laid out");
    const blocks = page.locator(".line-view-block");
    for (const i of wanted) {
      const block = blocks.nth(i);
      await block.scrollIntoViewIfNeeded();
      await block.locator("svg.line-view-line").waitFor();
      const painted = await block.locator("svg.line-view-line g").evaluate((g) => window.paintedItems(g));
      assert.equal(painted, lines[i].commands);
      const name = file.split("/").pop().replace(/\W+/g, "-");
      await block.screenshot({ path: join(shots, `engraving-${name}-line${i + 1}.png`) });
    }
  }
  await page.emulateMedia({ reducedMotion: "no-preference" });
  assert.deepEqual(problems, []);
});

test("letters the font joins into one glyph stay joined in a shared element", async () => {
  // "fi" and "ffl" are ligatures of the interface's font; digits are not.
  const { alone, shared } = await page.evaluate(() => window.notationPage.sharedWidths(["fill", "12", "off", "waffle", "7"]));
  assert.equal(shared.length, alone.length);
  alone.forEach(([x, width], k) => {
    const [sx, sw] = shared[k];
    assert.ok(Math.abs(sx - x) <= 0.1 && Math.abs(sw - width) <= 0.01, `character ${k}: at ${sx} ${sw} wide shared, at ${x} ${width} wide alone`);
  });
  await page.evaluate(() => document.getElementById("bench").remove());
});

test("texts sharing an element are drawn where each is drawn on its own, within 0.1 pixel", async () => {
  await page.evaluate((path) => window.notationPage.load(path), FILES[0]);
  for (const notation of ["tab", "notes"]) {
    const { alone, shared, elements } = await page.evaluate(([v]) => window.notationPage.textPlaces(1000, v, 1000), [notation]);
    assert.ok(elements[1] < elements[0], `${notation}: ${elements[1]} elements against ${elements[0]}`);
    alone.forEach((places, line) => {
      assert.equal(shared[line].length, places.length, `${notation} line ${line + 1}: every character drawn`);
      places.forEach(([char, x, y], k) => {
        const [c, sx, sy] = shared[line][k];
        const at = `${notation} line ${line + 1}: "${char}" at ${x}, ${y} drawn as "${c}" at ${sx}, ${sy}`;
        assert.equal(c, char, at);
        assert.ok(Math.abs(sx - x) <= 0.1 && Math.abs(sy - y) <= 0.1, at);
      });
    });
    // The first lines both ways, to look at side by side.
    await page.evaluate(([v]) => window.notationPage.textPlaces(1000, v, 3), [notation]);
    for (const kind of ["alone", "shared"]) await page.locator(`#${kind}`).screenshot({ path: join(shots, `texts-canon-${notation}-${kind}.png`) });
  }
  await page.evaluate(() => document.getElementById("bench").remove());
});

test("a narrow view lays out again once the width settles", async () => {
  await page.evaluate((path) => window.notationPage.load(path), FILES[0]);
  await page.evaluate(() => window.notationPage.show(1000, 0));
  const before = await page.locator("svg.line-view-line").count();
  await page.evaluate(() => (document.getElementById("root").style.width = "500px"));
  await page.getByRole("status").filter({ hasText: "Laying out" }).waitFor();
  await page.waitForFunction(
    () => !document.querySelector(".line-view-status") && [...document.querySelectorAll("svg.line-view-line")].every((s) => Number(s.getAttribute("width")) <= 500.5),
  );
  assert.ok((await page.locator("svg.line-view-line").count()) > before);
});

test("a click and a drag on the bars give bar hits with the nearest beat's tick", async () => {
  await page.evaluate((path) => window.notationPage.load(path), FILES[0]);
  await page.evaluate(() => window.notationPage.show(1000, 0));
  const [line] = await page.evaluate(() => window.notationPage.lines(1000, 0));
  const box = await page.locator("svg.line-view-line").first().boundingBox();
  const at = (k) => ({ x: box.x + line.bars[k].x + line.bars[k].width / 2, y: box.y + line.staffTop + 20 });
  const hit = (k) => ({ bar: line.bars[k].index, last: line.bars[k].last });
  const bare = ({ tick, ...rest }) => rest;
  await page.mouse.click(at(2).x, at(2).y);
  await page.mouse.move(at(1).x, at(1).y);
  await page.mouse.down();
  await page.mouse.move(at(3).x, at(3).y, { steps: 5 });
  assert.equal(await page.locator("[data-part=loop]").count(), 1, "the drag shades its bars");
  await page.mouse.up();
  const [click, drag] = await page.evaluate(() => window.notationPage.gestures());
  assert.deepEqual({ ...click, at: bare(click.at) }, { type: "click", at: hit(2), tick: click.at.tick, shift: false });
  assert.ok(Number.isInteger(click.tick), "a click on a beat gives its tick");
  assert.deepEqual({ ...drag, from: bare(drag.from), to: bare(drag.to) }, { type: "drag", from: hit(1), to: hit(3) });
  assert.equal(await page.locator("[data-part=loop]").count(), 0);
});

test("a long tab: the cursor finds a far bar, and a jump into lines not laid out yet keeps its line in place", async () => {
  const { bars } = await page.evaluate(() => window.notationPage.generate(1024));
  // The cursor stands in the last bars before the idle layout reaches them.
  await page.evaluate(() => window.notationPage.showScrolled(1000, 600, 0, 1000, 0));
  await page.waitForFunction(() => document.querySelector("[data-part=cursor]:not([hidden])")?.dataset.bar === "1001");
  const [count, laid] = await page.evaluate(() => [document.querySelectorAll(".line-view-block").length, Number(document.querySelector(".line-view-lines").dataset.laidOut)]);
  assert.ok(laid <= count && count > 200);
  // Halfway down at once, into bars not broken into lines yet: the line at the top stays where it was while the lines before it get their heights.
  const before = await page.evaluate(() => window.notationPage.showScrolled(1000, 600, 0, null, 40_000));
  assert.equal(before.label, null, "the top lies in the estimated rest");
  await page.waitForFunction((line) => Number(document.querySelector(".line-view-lines").dataset.laidOut) > line + 1, before.line);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const after = await page.evaluate(() => window.notationPage.lineAtTop());
  assert.equal(after.line, before.line);
  assert.match(after.label, /^Bars? \d/);
  assert.ok(Math.abs(after.offset - before.offset) < 1, `moved from ${before.offset} to ${after.offset}`);
  // Every bar has its line once all are laid out.
  const lines = await page.evaluate(() => window.notationPage.lines(1000, 0));
  assert.equal(lines.flatMap((l) => l.bars).at(-1).last, bars - 1);
  assert.deepEqual(problems, []);
});

test("a layout that throws or gives an endless line shows no lines and fails once", async () => {
  await page.evaluate((path) => window.notationPage.load(path), FILES[2]);
  for (const kind of ["endless", "missing"]) {
    assert.deepEqual(await page.evaluate((k) => window.notationPage.showDamaged(k), kind), { failures: 1, lines: 0 }, kind);
  }
});

test("each table glyph's advance in the served font equals the table, its box within 0.1 space", async () => {
  const metrics = await page.evaluate(() => window.notationPage.glyphMetrics());
  assert.equal(metrics.length, 133);
  for (const glyph of metrics) {
    assert.ok(Math.abs(glyph.advance - glyph.table) < 0.005, `${glyph.name} advance ${glyph.advance} against ${glyph.table}`);
    glyph.box.forEach((value, i) => assert.ok(Math.abs(value - glyph.tableBox[i]) <= 0.1, `${glyph.name} box ${glyph.box} against ${glyph.tableBox}`));
  }
});

test("file texts are painted as text and a glyph repeats within one element", async () => {
  const samples = await page.evaluate(() => window.notationPage.paintSamples());
  assert.deepEqual(samples, {
    texts: ["<img src=x onerror=alert(1)>", "\uE0A4".repeat(5)],
    images: 0,
    repeated: 5,
    // Paints resolve to the theme's colours: accent, text and staff.
    paints: ["rgb(255, 198, 136) none", "rgb(235, 235, 240) none", "none rgb(92, 92, 98)"],
  });
  assert.deepEqual(problems, []);
});
