// The share page in a real browser, run on a lab host that reaches the owner's instance.
// Environment: OWNER_IP (the owner's LAN address), BRIDGE (the owner's bridge socket), FILES (a
// folder of the owner's for the shared files), PROFILE (a fresh folder for the browser profile).
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { chromium } from "playwright-core";

const { OWNER_IP, BRIDGE, FILES, PROFILE } = process.env;
const BASE = `http://${OWNER_IP}:38888`;

function bridgeRequest(method, route, body) {
  return new Promise((resolve, reject) => {
    const request = http.request({ socketPath: BRIDGE, method, path: route, headers: { "Content-Type": "application/json" } }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => { text += chunk; });
      response.on("end", () => resolve(JSON.parse(text)));
    });
    request.on("error", reject);
    request.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

async function invoke(channel, ...args) {
  const reply = await bridgeRequest("POST", "/invoke", { channel, args });
  if ("error" in reply) throw new Error(`${channel}: ${reply.error}`);
  return reply.ok;
}

// The owner's events, as they arrive.
function subscribe() {
  const waiting = [];
  const arrived = [];
  const request = http.get({ socketPath: BRIDGE, path: "/events" }, (response) => {
    let pending = "";
    response.setEncoding("utf8");
    response.on("data", (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, end).trim();
        pending = pending.slice(end + 1);
        if (!line.startsWith("data:")) continue;
        arrived.push(JSON.parse(line.slice(5)));
        for (const w of waiting.splice(0)) w();
      }
    });
  });
  return {
    async next(name, timeoutMs = 10000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const at = arrived.findIndex((e) => e.event === name);
        if (at >= 0) return arrived.splice(at, 1)[0].payload;
        if (Date.now() > deadline) throw new Error(`no ${name} event`);
        await new Promise((resolve) => { waiting.push(resolve); setTimeout(resolve, 200); });
      }
    },
    close() { request.destroy(); },
  };
}

function makeFile(name, size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 131 + (i >> 3)) & 0xff;
  const file = path.join(FILES, name);
  fs.writeFileSync(file, bytes);
  return file;
}

async function share(file, oneTime, requireApproval) {
  const reply = await invoke("create-share-link", file, oneTime, requireApproval);
  return reply.share.shareId;
}

async function text(page, selector) {
  return (await page.locator(selector).textContent()) ?? "";
}

async function downloadAndCompare(page, file) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#dl-btn")]);
  const saved = await download.path();
  assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(file)), `downloaded bytes of ${file} differ`);
  return download;
}

const scenarios = [];
function scenario(name, run) { scenarios.push({ name, run }); }

scenario("sees the name and size, submits and downloads the exact bytes", async ({ context }) => {
  const file = makeFile("holiday photos.zip", 3 * 1024 * 1024 + 5);
  const code = await share(file, false, false);
  const page = await context.newPage();
  await page.goto(`${BASE}/s/${code.toUpperCase()}`);
  await page.locator("#file-info-preview:not(.hidden)").waitFor();
  assert.equal(await text(page, "#preview-filename"), "holiday photos.zip");
  assert.equal(await text(page, "#preview-filesize"), "3.0 MB");
  assert.equal(await text(page, "#owner-ip"), OWNER_IP);
  await page.click("#submit-btn");
  await page.locator("#view-dl:not(.hidden)").waitFor();
  assert.equal(await text(page, "#dl-fn"), "holiday photos.zip");
  const download = await downloadAndCompare(page, file);
  assert.equal(download.suggestedFilename(), "holiday photos.zip");
  await page.close();
});

scenario("waits for the owner's approval, then downloads; a rejection shows its text", async ({ context }) => {
  const file = makeFile("contract.pdf", 70000);
  const code = await share(file, false, true);
  const events = subscribe();
  try {
    const page = await context.newPage();
    await page.goto(`${BASE}/s/${code}`);
    await page.locator("#file-info-preview:not(.hidden)").waitFor();
    await page.click("#submit-btn");
    await page.locator("#wait-pending").waitFor();
    assert.equal(await text(page, "#wait-title"), "Waiting for approval");
    const asked = await events.next("share-download-request");
    assert.equal(asked.fileName, "contract.pdf");
    await invoke("resolve-share-approval", { requestId: asked.requestId, approved: true });
    await page.locator("#view-dl:not(.hidden)").waitFor({ timeout: 10000 });
    await downloadAndCompare(page, file);

    const second = await context.newPage();
    await second.goto(`${BASE}/s/${code}`);
    await second.locator("#file-info-preview:not(.hidden)").waitFor();
    await second.click("#submit-btn");
    const again = await events.next("share-download-request");
    await invoke("resolve-share-approval", { requestId: again.requestId, approved: false });
    await second.locator("#wait-rejected:not(.hidden)").waitFor({ timeout: 10000 });
    assert.equal(await text(second, "#rejected-h"), "Download Request Rejected");
    assert.equal(await text(second, "#rejected-desc"), "The owner rejected your download request.");
    await page.close();
    await second.close();
  } finally {
    events.close();
  }
});

scenario("a one-time share serves one download only", async ({ context }) => {
  const file = makeFile("once.txt", 5000);
  const code = await share(file, true, false);
  const first = await context.newPage();
  const second = await context.newPage();
  for (const page of [first, second]) {
    await page.goto(`${BASE}/s/${code}`);
    await page.locator("#file-info-preview:not(.hidden)").waitFor();
    await page.click("#submit-btn");
    await page.locator("#view-dl:not(.hidden)").waitFor();
  }
  await downloadAndCompare(first, file);
  // The second token was issued before the first download began; it no longer serves.
  await Promise.all([second.waitForNavigation(), second.click("#dl-btn")]);
  const refusal = JSON.parse(await second.locator("body").innerText());
  assert.equal(refusal.message, "Download token not found or expired");

  const third = await context.newPage();
  await third.goto(`${BASE}/s/${code}`);
  assert.equal(await text(third, "#err-text"), "The share link has been disabled");
  await first.close();
  await second.close();
  await third.close();
});

scenario("a file name and owner name with markup and quotes show literally and run nothing", async ({ context }) => {
  const owner = `<b>"Ann's" & <i>PC</i></b>`;
  await invoke("db:kv:set", "deviceName", owner);
  const name = `<img src=x onerror="window.pwned=1">'&"q".txt`;
  const file = makeFile(name, 1234);
  const code = await share(file, false, false);
  const page = await context.newPage();
  const violations = [];
  page.on("console", (message) => { if (/Content Security Policy/i.test(message.text())) violations.push(message.text()); });
  await page.goto(`${BASE}/s/${code}`);
  await page.locator("#file-info-preview:not(.hidden)").waitFor();
  assert.equal(await text(page, "#preview-filename"), name);
  assert.equal(await text(page, "#owner-name"), owner);
  assert.equal(await page.locator("img").count(), 0);
  await page.click("#submit-btn");
  await page.locator("#view-dl:not(.hidden)").waitFor();
  assert.equal(await text(page, "#dl-fn"), name);
  assert.equal(await page.locator("img").count(), 0);
  await downloadAndCompare(page, file);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.deepEqual(violations, [], "the page's own style and script run under its policy");
  await page.close();
});

// Last: it uses up this address's wrong tries for a minute.
scenario("wrong codes show their error and the 11th wrong try in a minute is refused", async ({ context }) => {
  const page = await context.newPage();
  await page.goto(`${BASE}/s`);
  const boxes = page.locator(".otp");
  const symbols = "23456789";
  for (let attempt = 1; attempt <= 11; attempt++) {
    const guess = "yy" + symbols[attempt % 8] + symbols[Math.floor(attempt / 8)];
    // Emptied first, so that no mix of the last code and this one is ever looked up.
    for (let i = 3; i >= 0; i--) await boxes.nth(i).fill("");
    for (let i = 0; i < 4; i++) await boxes.nth(i).fill(guess[i]);
    await page.click("#submit-btn");
    await page.locator("#msg-err.is-visible").waitFor();
    const shown = await text(page, "#err-text");
    const expected = attempt <= 10
      ? "Extraction code does not exist or file has been withdrawn by owner"
      : "Too many requests, please try again later";
    assert.equal(shown, expected, `try ${attempt} (${guess})`);
  }
  await page.close();
});

const context = await chromium.launchPersistentContext(PROFILE, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  locale: "en-US",
  acceptDownloads: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
let failed = 0;
try {
  for (const { name, run } of scenarios) {
    try {
      await run({ context });
      console.log(`ok - ${name}`);
    } catch (error) {
      failed++;
      console.log(`not ok - ${name}\n  ${String(error && error.stack || error).replaceAll("\n", "\n  ")}`);
    }
  }
} finally {
  await context.close();
}
process.exit(failed === 0 ? 0 : 1);
