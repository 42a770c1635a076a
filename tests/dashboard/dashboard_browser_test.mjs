// The dashboard in a real browser: Debian's headless Chromium, driven by playwright-core (from
// the dashboard's locked npm packages), loads the page from a live `kzsysmon serve` started
// here. Run by CTest (label live):
//   node dashboard_browser_test.mjs --kzsysmon PATH --modules NODE_MODULES --out DIR
// Exit 0: passed, 1: failed, 77: skipped (no Chromium, or no playwright-core installed).
// The figures (time to first chart, script time per update, heap) go to DIR/dashboard-figures.json,
// the screenshots to DIR/dashboard-*.png.

import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => {
  if (a.startsWith("--")) pairs.push([a.slice(2), all[i + 1]]);
  return pairs;
}, []));
const SKIP = 77;
const results = [];
let failed = 0;
function check(name, ok, detail) {
  results.push({ name, ok: !!ok });
  if (!ok) failed++;
  console.log(`${ok ? "ok" : "FAILED"}: ${name}${detail !== undefined ? " — " + detail : ""}`);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Chromium: a setting, else the first on PATH.
function findChromium() {
  if (process.env.KZ_CHROMIUM) return process.env.KZ_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"]) {
    for (const dir of (process.env.PATH || "").split(":")) {
      const candidate = path.join(dir, name);
      try { fs.accessSync(candidate, fs.constants.X_OK); return candidate; } catch { /* next */ }
    }
  }
  return null;
}

const chromiumPath = findChromium();
if (!chromiumPath) { console.log("skipped: no Chromium (set KZ_CHROMIUM or put chromium on PATH)"); process.exit(SKIP); }
let playwright;
try {
  playwright = createRequire(path.join(args.modules, "noop.js"))("playwright-core");
} catch (error) {
  console.log("skipped: playwright-core is not installed in " + args.modules + " (scripts/install-deps.sh)");
  process.exit(SKIP);
}
const outDir = args.out;
fs.mkdirSync(outDir, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), "kz-dashboard-"));

// ---- processes named as markup, stopped so the report lists them by name ------------------
const HOSTILE = ["\"><script>", "<img src=x onerror=alert(1)>"];
const hostileProcesses = [];
for (const name of HOSTILE) {
  const program = path.join(work, name);
  fs.copyFileSync("/bin/sleep", program);
  fs.chmodSync(program, 0o755);
  const child = spawn(program, ["600"], { stdio: "ignore" });
  hostileProcesses.push(child);
}
await sleep(200);
for (const child of hostileProcesses) process.kill(child.pid, "SIGSTOP");
// The kernel keeps 15 bytes of a process name.
const hostileShown = HOSTILE.map((n) => Buffer.from(n).subarray(0, 15).toString());

// ---- a mount point named as markup: an overlay (which the volume list shows, unlike tmpfs) in a
//      mount namespace of the exporter's own, so nothing is mounted outside it (root only) --------
const hostileMount = path.join(work, "mnt", HOSTILE[1]);
const canMount = process.getuid?.() === 0 && fs.existsSync("/usr/bin/unshare");
const MOUNT_SCRIPT = 'T=$1; P=$2; shift 2\n' +
  'mount -t tmpfs kzdashboard "$T/base" && mkdir "$T/base/l" "$T/base/u" "$T/base/w" || exit 9\n' +
  'mount -t overlay overlay -o "lowerdir=$T/base/l,upperdir=$T/base/u,workdir=$T/base/w" "$P" || exit 9\n' +
  'exec "$@"\n';

// ---- the exporter -------------------------------------------------------------------------
function startServe(listen, withMount) {
  return new Promise((resolve, reject) => {
    const serveArgs = ["serve", "--listen", listen, "--no-collector.smart"];
    const command = withMount ? ["/usr/bin/unshare", ["--mount", "--propagation", "private", "/bin/sh", "-c", MOUNT_SCRIPT, "sh", work, hostileMount, args.kzsysmon, ...serveArgs]]
                              : [args.kzsysmon, serveArgs];
    const child = spawn(command[0], command[1], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/serving http:\/\/[^:]+:(\d+)\//);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.on("exit", (code) => reject(new Error("kzsysmon serve ended with " + code + ": " + out)));
  });
}
function stopServe(serve) {
  return new Promise((resolve) => { serve.child.once("exit", resolve); serve.child.kill("SIGTERM"); });
}

// ---- a synthetic exporter: the real page's files, a snapshot of a large hostile machine ----
function syntheticSnapshot(n, t) {
  const evil = (i) => HOSTILE[i % HOSTILE.length] + " " + i;
  const rand = (k) => Math.abs(Math.sin(n * 7.1 + k)) ;
  return {
    sampleTime: new Date(t * 1000).toISOString(), sampleEpochSeconds: t,
    KZHardwareCPUUsage: { collectCPUUsageData: { userLoad: 40 * rand(1), systemLoad: 10 * rand(2), totalLoad: 50 * rand(3), idleLoad: 50 } },
    KZHardwareProcessorUsage: { collectProcessorUsageData: Array.from({ length: 64 }, (_, i) => (
      { processorId: i, online: true, userLoad: 50 * rand(i), systemLoad: 5, totalLoad: 100 * rand(i), idleLoad: 0 })) },
    KZDiskIOUsage: { collectDiskIOUsageData: Array.from({ length: 50 }, (_, i) => ({ name: i < 2 ? evil(i) : "sd" + i, interval: 1,
      readsPerSecond: 10 * rand(i), writesPerSecond: 5, bytesReadPerSecond: 1e6 * rand(i), bytesWrittenPerSecond: 2e5 * i, busyPercent: rand(i) * 100 })) },
    // Ten of the hundred interfaces come and go with new names at every sample: the page's
    // history must stay bounded all the same.
    KZNetworkIOUsage: { collectNetworkIOUsageData: Array.from({ length: 100 }, (_, i) => ({ name: i < 10 ? "veth" + n + "x" + i : i < 12 ? evil(i) : "eth" + i, index: i,
      interval: 1, bytesReceivedPerSecond: 1e5 * rand(i), bytesSentPerSecond: 5e4 * rand(i + 1), packetsReceivedPerSecond: 10, packetsSentPerSecond: 10,
      errorsReceivedPerSecond: 0, errorsSentPerSecond: 0, dropsReceivedPerSecond: 0, dropsSentPerSecond: 0 })) },
    functions: { getNumberOfLogicalProcessors: 64, getNumberOfPhysicalProcessors: 32, getPhysicalMemorySize: 256 * 2 ** 30, getMaximumFrequencyOfProcessors: 3000 },
    KZHardwareInfo: { model: HOSTILE[1], processorTypeName: HOSTILE[0], processorManufacturerName: "x", kernelVersion: "6.1", bootDate: t - 86400, l2CacheSize: 1 << 20, l3CacheSize: 1 << 25 },
    KZSystemInfo: { computerName: HOSTILE[1], username: HOSTILE[0], osVersionDescription: "synthetic", uptime: 86400 },
    KZHardwareRAMUsage: { totalRAMSize: 256 * 2 ** 30, totalRAMPageSize: 4096, collectRAMUsageData: { appMemory: 1e10 * (1 + rand(1)), wiredMemory: 2e9,
      compressedMemory: 0, chachedFiles: 5e10, freeMemory: 1e11, usedMemory: 2e10, unusedMemory: 1e11, swapUsed: 0 } },
    KZHardwareVolumeUsage: { collectVolumesUsageData: Array.from({ length: 50 }, (_, i) => ({ name: i < 2 ? evil(i) : "/mnt/v" + i,
      totalCapacity: 1e12, freeCapacity: 1e12 - i * 2e10, usedCapacity: i * 2e10 })) },
    KZHardwareProcessUsage: { collectProcessesUsageData: { numberOfProcesses: 2000, inactiveProcesses: HOSTILE } },
    KZNetworkInfo: { networkInterfaces: Array.from({ length: 100 }, (_, i) => ({ name: i < 2 ? evil(i) : "eth" + i, type: 4, linkActive: true,
      linkSpeed: 1e10, hardwareAddress: HOSTILE[i % 2], configuration: { ipv4Config: { adresses: [HOSTILE[0]], subnetMasks: ["255.0.0.0"] },
      ipv6Config: { adresses: ["fe80::1"], prefixLengths: [64] } } })) },
    KZHardwareVolumeStatus: { collectVolumesStatusData: Array.from({ length: 50 }, (_, i) => ({ name: evil(i), serialNumber: HOSTILE[0], smartStatus: i % 3 })) },
    snapshot: { smartLastRefreshEpochSeconds: t, smartRefreshFailed: false, runningProcesses: [],
      busiestProcesses: Array.from({ length: 50 }, (_, i) => ({ pid: i + 1, name: evil(i), cpuPercent: 100 - i, residentBytes: 1e8 })) },
  };
}

async function startSynthetic(livePort) {
  // The page's own files and headers, as the live exporter serves them.
  const files = {};
  for (const p of ["/", "/assets/dashboard.js", "/assets/dashboard.css", "/assets/uPlot.iife.min.js", "/assets/uPlot.min.css"]) {
    const r = await fetch(`http://127.0.0.1:${livePort}${p}`);
    files[p] = { headers: Object.fromEntries(r.headers), body: Buffer.from(await r.arrayBuffer()) };
  }
  let n = 0;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    const headers = { ...files["/"].headers };
    delete headers["content-length"];
    delete headers["content-encoding"];  // fetch handed the bodies over decoded
    if (url.pathname === "/api/v1/snapshot") {
      res.writeHead(200, { ...headers, "content-type": "application/json" });
      res.end(JSON.stringify(syntheticSnapshot(n++, Date.now() / 1000)));
    } else if (files[url.pathname]) {
      const f = files[url.pathname];
      res.writeHead(200, { ...headers, "content-type": f.headers["content-type"] });
      res.end(f.body);
    } else { res.writeHead(404); res.end(); }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, port: server.address().port };
}

// ---- the browser --------------------------------------------------------------------------
const browser = await playwright.chromium.launch({
  executablePath: chromiumPath, headless: true,
  // The closed network here refuses Chromium's own connections; playwright adds --no-sandbox
  // and a fresh profile itself.
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const context = await browser.newContext({ viewport: { width: 1400, height: 1800 } });
// Anything that would show that markup ran or a policy was broken.
await context.addInitScript(() => {
  window.__kzViolations = [];
  document.addEventListener("securitypolicyviolation", (e) => window.__kzViolations.push(e.violatedDirective + " " + e.blockedURI));
  window.alert = () => { window.__kzAlerted = true; };
});
const dialogs = [];
const pageErrors = [];
function watchPage(page) {
  page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  return page;
}
async function waitFor(page, predicate, arg, timeoutMs) {
  try { await page.waitForFunction(predicate, arg, { timeout: timeoutMs, polling: 100 }); return true; } catch { return false; }
}
// Non-blank pixels of the chart canvases in a section.
const inkOf = (page, id) => page.evaluate((id) => {
  const c = document.querySelector("#" + id + " canvas");
  if (!c) return -1;
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let ink = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) ink++;
  return ink;
}, id);
async function scriptFigures(page, seconds) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const before = await metric();
  const statsBefore = await page.evaluate(() => ({ ...window.kzDashboard }));
  await sleep(seconds * 1000);
  const after = await metric();
  const statsAfter = await page.evaluate(() => ({ ...window.kzDashboard }));
  const updates = statsAfter.updates - statsBefore.updates;
  return {
    seconds, updates,
    pageScriptMsPerUpdate: updates ? (statsAfter.scriptMsTotal - statsBefore.scriptMsTotal) / updates : null,
    pageMaxScriptMs: statsAfter.maxScriptMs,
    pageChartMsPerUpdate: updates ? (statsAfter.chartMsTotal - statsBefore.chartMsTotal) / updates : null,
    pageTableMsPerUpdate: updates ? (statsAfter.tableMsTotal - statsBefore.tableMsTotal) / updates : null,
    browserScriptMsPerSecond: (after.ScriptDuration - before.ScriptDuration) * 1000 / seconds,
    browserTaskMsPerSecond: (after.TaskDuration - before.TaskDuration) * 1000 / seconds,
  };
}
async function heapMB(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  return usedSize / 2 ** 20;
}

// One request as raw bytes on a fresh connection; its status (0: no answer) and the raw answer.
function rawRequest(port, bytes) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    const chunks = [];
    const done = () => { const text = Buffer.concat(chunks).toString("latin1"); resolve({ status: Number((text.match(/^HTTP\/1\.[01] (\d{3})/) || [])[1] || 0), text }); };
    socket.setTimeout(10000, () => socket.destroy());
    socket.on("data", (d) => chunks.push(d));
    socket.on("close", done);
    socket.on("error", () => {});
    // Written, not ended: every request says "Connection: close", and the server may drop a
    // connection whose client closed its side before the request was dispatched.
    socket.write(Buffer.from(bytes, "latin1"));
  });
}

const figures = {};
let serve = null;
let synthetic = null;
try {
  if (canMount) { fs.mkdirSync(hostileMount, { recursive: true }); fs.mkdirSync(path.join(work, "base")); }
  serve = await startServe("127.0.0.1:0", canMount);
  const base = `http://127.0.0.1:${serve.port}`;

  // 1. The live machine.
  const page = watchPage(await context.newPage());
  const response = await page.goto(base + "/");
  const csp = response.headers()["content-security-policy"] || "";
  check("the page has a policy forbidding inline script", /script-src 'self'/.test(csp) && !/unsafe-inline/.test(csp), csp);
  check("the page is not sniffed", response.headers()["x-content-type-options"] === "nosniff");
  const live = await waitFor(page, () => window.kzDashboard && window.kzDashboard.updates >= 4, null, 20000);
  check("the page polls the snapshot", live);
  const stats = await page.evaluate(() => ({ ...window.kzDashboard }));
  figures.live = { firstSnapshotMs: stats.firstSnapshotMs, firstChartMs: stats.firstChartMs };
  for (const id of ["cpu-chart", "cpus-chart", "memory-chart", "network-chart"]) {
    const ink = await inkOf(page, id);
    check(`${id} drew`, ink > 500, ink + " pixels");
  }
  const text = (sel) => page.evaluate((sel) => document.querySelector(sel).textContent, sel);
  const facts = await text("#facts-table");
  check("the logical processors are this machine's", facts.includes("Logical processors" + os.cpus().length), facts.slice(0, 200));
  const perCpuSeries = await page.evaluate(() => window.kzDashboard.cpuSeries);
  check("one line per processor", perCpuSeries >= os.cpus().length, perCpuSeries);
  check("the host name is this machine's", (await text("#host")).includes(os.hostname()));
  check("the loopback link's rates are listed", (await page.evaluate(() => Array.from(document.querySelectorAll("#network-table tr td:first-child")).map((td) => td.textContent))).includes("lo"));
  check("the CPU load is a number", /busy \d/.test(await text("#cpu-now")), await text("#cpu-now"));
  check("the volumes have fill bars", (await page.evaluate(() => document.querySelectorAll("#volumes-table .bar").length)) > 0);
  const inactive = await text("#processes-inactive");
  check("the hostile process names are shown as text", hostileShown.every((n) => inactive.includes(n)), inactive);
  if (canMount) {
    const volumes = await text("#volumes-table");
    check("the hostile mount point is shown as text", volumes.includes(HOSTILE[1]), volumes.slice(0, 200));
  } else {
    console.log("skipped: the hostile mount point (needs root and unshare)");
  }
  check("no markup of theirs became an element", (await page.evaluate(() => document.querySelectorAll("img, main script").length)) === 0);
  await page.screenshot({ path: path.join(outDir, "dashboard-live.png"), fullPage: true });

  // Hostile requests on the dashboard's paths, through the real server's parsing: each answered
  // (or refused) without echoing anything, and the server answers normally after them all.
  const hostileRequests = [
    ["GET /api/v1/snapshot?%00%ff<script>alert(1)</script>&x=\"'> HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", [200]],
    ["GET /?" + "a".repeat(12000) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", [200, 400, 413, 414, 431, 0]],
    ["GET /assets/..%2f..%2fetc%2fpasswd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", [404]],
    ["GET /assets/dashboard.js HTTP/1.1\r\nHost: x\r\nX-Long: " + "A".repeat(15000) + "\r\nConnection: close\r\n\r\n", [200, 400, 413, 431, 0]],
    ["POST /api/v1/snapshot HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", [405]],
    ["GET /api/v1/snapshot HTTP/1.1\r\nHost: <script>\r\nAccept-Encoding: \x01\xff\r\nCookie: \"><img>\r\nConnection: close\r\n\r\n", [200, 400]],
    ["GET / HTTP/1.1\r\nHost: x\r\nX-Injected: a\r\n b: c\r\nConnection: close\r\n\r\n", [200, 400]],
  ];
  for (const [request, allowed] of hostileRequests) {
    const answer = await rawRequest(serve.port, request);
    const label = JSON.stringify(request.slice(0, 60));
    check("a hostile request is answered safely: " + label, allowed.includes(answer.status) && !answer.text.includes("<script>alert") &&
          !answer.text.includes("<img>") && (answer.status !== 200 || /Content-Security-Policy: [^\r]*script-src 'self'/.test(answer.text)), answer.status);
  }
  check("the server answers normally after them", (await rawRequest(serve.port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")).status === 200);

  figures.live.cost = await scriptFigures(page, 10);
  console.log("live:", JSON.stringify(figures.live));

  // 2. The server stops and comes back on the same port.
  const port = serve.port;
  await stopServe(serve);
  serve = null;
  const down = await waitFor(page, () => document.body.dataset.state === "down", null, 10000);
  check("a stopped server is shown as not answering", down && /not answering/.test(await text("#status")), await text("#status"));
  await page.screenshot({ path: path.join(outDir, "dashboard-down.png") });
  serve = await startServe(`127.0.0.1:${port}`);
  const before = await page.evaluate(() => window.kzDashboard.updates);
  const back = await waitFor(page, (n) => document.body.dataset.state === "live" && window.kzDashboard.updates >= n + 2, before, 15000);
  check("the page recovers when the server is back", back && (await page.evaluate(() => window.kzDashboard.recoveries)) >= 1);

  // 3. Twenty pages at once on the live server.
  const many = await Promise.all(Array.from({ length: 20 }, async () => { const p = watchPage(await context.newPage()); await p.goto(base + "/"); return p; }));
  const allLive = await Promise.all(many.map((p) => waitFor(p, () => window.kzDashboard.updates >= 3 && window.kzDashboard.state === "live", null, 60000)));
  check("20 pages at once all update", allLive.every(Boolean), allLive.filter(Boolean).length + " of 20");
  await Promise.all(many.map((p) => p.close()));

  // 4. A large, hostile machine (64 CPUs, 50 disks, 100 interfaces), at the normal pace, then
  //    polled every 50 ms: 600 samples, twice the history the page keeps.
  synthetic = await startSynthetic(serve.port);
  const big = watchPage(await context.newPage());
  await big.goto(`http://127.0.0.1:${synthetic.port}/`);
  check("the large machine is drawn", await waitFor(big, () => window.kzDashboard.updates >= 3, null, 20000));
  figures.large = { firstChartMs: await big.evaluate(() => window.kzDashboard.firstChartMs) };
  figures.large.cost = await scriptFigures(big, 10);
  await big.screenshot({ path: path.join(outDir, "dashboard-large.png"), fullPage: true });
  const bigText = await big.evaluate(() => document.querySelector("main").textContent + document.querySelector("#host").textContent);
  check("hostile names everywhere are text", HOSTILE.every((n, i) => bigText.includes(n + " " + i)));
  check("none became an element", (await big.evaluate(() => document.querySelectorAll("img, main script, body > script:not([src])").length)) === 0);
  console.log("large:", JSON.stringify(figures.large));

  const fast = watchPage(await context.newPage());
  await fast.goto(`http://127.0.0.1:${synthetic.port}/?poll=50`);
  await waitFor(fast, () => window.kzDashboard.updates >= 100, null, 60000);
  const heapAt100 = await heapMB(fast);
  const reached = await waitFor(fast, () => window.kzDashboard.updates >= 600, null, 120000);
  const heapAt600 = await heapMB(fast);
  const fastStats = await fast.evaluate(() => ({ ...window.kzDashboard }));
  figures.longRun = { updates: fastStats.updates, historyLength: fastStats.historyLength, tracked: fastStats.tracked, heapAt100MB: heapAt100, heapAt600MB: heapAt600 };
  console.log("long run:", JSON.stringify(figures.longRun));
  check("600 samples taken", reached);
  check("the history stays at five minutes", fastStats.historyLength <= 300, fastStats.historyLength);
  check("the series followed stay bounded", fastStats.tracked <= 3 * 256, fastStats.tracked);
  check("the heap does not grow with the samples", heapAt600 - heapAt100 < 8, (heapAt600 - heapAt100).toFixed(2) + " MB");

  check("no alert or dialog was opened", dialogs.length === 0, dialogs.join("; "));
  const violations = (await page.evaluate(() => window.__kzViolations)).concat(await big.evaluate(() => window.__kzViolations));
  check("no policy violation", violations.length === 0, violations.join("; "));
  check("no script error", pageErrors.length === 0, pageErrors.join("; "));
} catch (error) {
  check("the test ran to its end", false, error && error.stack);
} finally {
  await browser.close().catch(() => {});
  if (serve) await stopServe(serve);
  if (synthetic) synthetic.server.close();
  for (const child of hostileProcesses) { try { process.kill(child.pid, "SIGKILL"); } catch { /* gone */ } }
  fs.rmSync(work, { recursive: true, force: true });
  fs.writeFileSync(path.join(outDir, "dashboard-figures.json"), JSON.stringify(figures, null, 2) + "\n");
}
const passed = results.length - failed;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
