// The playground's page in headless Chromium: the text given (standard
// input) pasted into the editor, its warnings and value read, a warning's
// fix applied, the page formatted, the share link opened again, every request the page made
// noted, and a screenshot taken; then the engine of the page run on each
// file of a list (JSON), its results as outputs.js gives them.  Prints what
// it saw as one JSON object.
//   node browser.js SITE SCREENSHOT.png PATHS.json FIXABLE_RULES < text
"use strict";
const fs = require("fs");
const path = require("path");
const puppeteer = require("puppeteer-core");

async function ready(page) {
  await page.waitForSelector("body[data-ready=yes]", { timeout: 60000 });
}

async function main() {
  const [site, screenshot, listed, fixable] = process.argv.slice(2);
  const text = fs.readFileSync(0, "utf8");
  const url = "file://" + path.resolve(site, "index.html");
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  const requests = [];
  const errors = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    page.on("request", (r) => requests.push(r.url()));
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(url);
    await ready(page);
    // Pasted: the editor's whole text replaced, as a paste does.
    await page.evaluate((t) => {
      const view = window.playground.view;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t },
                      userEvent: "input.paste" });
    }, text);
    await page.evaluate(() => window.playground.settled());
    const seen = await page.evaluate(() => ({
      warnings: [...document.querySelectorAll("#warning-list li span")].map((s) => s.textContent),
      value: document.getElementById("value").textContent,
      status: document.getElementById("status").textContent,
      squiggles: document.querySelectorAll(".cm-lintRange").length,
    }));
    await page.screenshot({ path: screenshot });
    // The first warning's link shows its rule's section of the guide.
    await page.click("#warning-list li a");
    seen.guideShown = await page.evaluate(() => {
      const rule = document.querySelector("#warning-list li").dataset.rule;
      const section = document.getElementById("rule-" + rule);
      return document.getElementById("guide").classList.contains("chosen") && !!section &&
        section.nextElementSibling.textContent.length > 40;
    });
    // The first warning with a fix has it applied by its button, once the
    // list is no longer being made again.
    await page.click("#panes nav button[data-pane=warnings]");
    await page.evaluate(() => window.playground.settled());
    await page.click("#warning-list li button.fix");
    await page.waitForFunction(() => document.getElementById("status").textContent
      .startsWith("fixed"), { timeout: 30000 });
    seen.fixed = await page.evaluate(() => window.playground.view.state.doc.toString());
    seen.fixStatus = await page.evaluate(() => document.getElementById("status").textContent);
    await page.evaluate(() => window.playground.analyse());
    await page.click("#format");
    await page.waitForFunction(() => document.getElementById("formatted").textContent !== "",
                               { timeout: 30000 });
    seen.formatted = await page.evaluate(() => window.playground.view.state.doc.toString());
    await page.evaluate(() => window.playground.analyse());
    await page.click("#share");
    await page.evaluate(() => window.playground.saving);
    const link = await page.evaluate(() => location.href);
    const again = await browser.newPage();
    again.on("request", (r) => requests.push(r.url()));
    await again.goto(link);
    await ready(again);
    seen.restored = await again.evaluate(() => window.playground.view.state.doc.toString());
    seen.linkHasFragment = link.includes("#");
    seen.corpus = [];
    for (const file of JSON.parse(fs.readFileSync(listed, "utf8"))) {
      const bytes = [...fs.readFileSync(file)];
      seen.corpus.push(await again.evaluate(async (b, fixable) => {
        const calls = ["load", "lints", "reformat", "tokens", ["fix", fixable]];
        const results = await window.playground.askBytes(new Uint8Array(b), calls);
        const out = {};
        for (const call of calls) {
          const c = Array.isArray(call) ? call[0] : call;
          let s = "";
          for (const x of results[c].bytes) s += String.fromCharCode(x);
          out[c] = { ok: results[c].ok, bytes: btoa(s) };
        }
        return out;
      }, bytes, fixable));
    }
    seen.requests = requests.filter((u) => !/^(file|data|blob):/.test(u));
    seen.errors = errors;
    process.stdout.write(JSON.stringify(seen) + "\n");
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
