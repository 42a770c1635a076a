// The dashboard of `kzsysmon serve`: polls /api/v1/snapshot every second and draws it.
// Every value from the machine is put in the page as text (textContent), never as markup: names
// of processes, volumes and interfaces are chosen by anyone. History lives here only, bounded.
(function () {
  "use strict";

  // ?poll=MS polls faster (at least every 50 ms), for the browser test's hour in a minute.
  const asked = Number(new URLSearchParams(location.search).get("poll"));
  const POLL_MS = isFinite(asked) && asked >= 50 ? Math.min(asked, 60000) : 1000;
  const TIMEOUT_MS = 5000;        // a server that is gone refuses at once; this is for one that hangs
  const HISTORY = 300;           // points kept per series: five minutes at one a second
  const TOP_DEVICES = 8;         // devices charted per kind (the tables list them all)
  const MAX_TRACKED = 256;       // devices and interfaces followed at most per kind
  const PALETTE = ["#4878d0", "#ee854a", "#6acc64", "#d65f5f", "#956cb4", "#8c613c", "#dc7ec0", "#797979",
                   "#d5bb67", "#82c6e2"];

  const stats = { firstSnapshotMs: null, firstChartMs: null, updates: 0, scriptMsTotal: 0, lastScriptMs: 0,
                  maxScriptMs: 0, chartMsTotal: 0, tableMsTotal: 0, failures: 0, recoveries: 0, state: "starting" };
  window.kzDashboard = stats;

  const $ = (id) => document.getElementById(id);
  const el = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  // ---- formatting --------------------------------------------------------------------------
  const isNum = (v) => typeof v === "number" && isFinite(v);
  function bytes(v) {
    if (!isNum(v)) return "n/a";
    const units = ["B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"];
    let u = 0;
    while (Math.abs(v) >= 1024 && u < units.length - 1) { v /= 1024; u++; }
    return (u === 0 ? v.toFixed(0) : v.toFixed(v < 10 ? 2 : 1)) + " " + units[u];
  }
  const rate = (v) => (isNum(v) ? bytes(v) + "/s" : "n/a");
  const pct = (v) => (isNum(v) ? v.toFixed(1) + " %" : "n/a");
  const num = (v, digits) => (isNum(v) ? v.toFixed(digits || 0) : "n/a");
  const str = (v) => (v === null || v === undefined ? "—" : typeof v === "string" ? v : JSON.stringify(v));
  function bitRate(v) {
    if (!isNum(v) || v <= 0) return "unknown";
    const units = ["bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"];
    let u = 0;
    while (v >= 1000 && u < units.length - 1) { v /= 1000; u++; }
    return (+v.toFixed(1)) + " " + units[u];
  }
  function clockRate(hz) {
    if (!isNum(hz) || hz <= 0) return "n/a";
    return hz >= 1e9 ? (hz / 1e9).toFixed(2) + " GHz" : Math.round(hz / 1e6) + " MHz";
  }
  function duration(s) {
    if (!isNum(s)) return "n/a";
    const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
    return (d ? d + "d " : "") + String(h).padStart(2, "0") + ":" + String(m).padStart(2, "0");
  }
  const clock = (ms) => new Date(ms).toLocaleTimeString();
  const get = (o, ...path) => { for (const k of path) { if (o === null || typeof o !== "object") return undefined; o = o[k]; } return o; };
  const list = (v) => (Array.isArray(v) ? v : []);

  // ---- tables: rows reused, a cell written only when its text changed ----------------------
  // rows: arrays of cells; a cell is a string, or {text, className} or {bar: fraction}. What each
  // cell shows is kept here, so an update compares with it and reads nothing back from the page.
  const tableCache = new WeakMap();
  function syncTable(tbody, rows, numeric) {
    let kept = tableCache.get(tbody);
    if (!kept) { kept = []; tableCache.set(tbody, kept); }
    while (kept.length > rows.length) kept.pop().tr.remove();
    for (let r = 0; r < rows.length; r++) {
      const row = rows[r];
      let k = kept[r];
      if (!k) {
        k = { tr: document.createElement("tr"), cells: [] };
        tbody.appendChild(k.tr);
        kept.push(k);
      }
      while (k.cells.length > row.length) k.cells.pop().td.remove();
      for (let c = 0; c < row.length; c++) {
        let cell = k.cells[c];
        if (!cell) {
          cell = { td: document.createElement("td"), text: null, cls: "", bar: null };
          k.tr.appendChild(cell.td);
          k.cells.push(cell);
        }
        const value = row[c];
        const isObject = value !== null && typeof value === "object";
        if (isObject && "bar" in value) {
          if (cell.bar !== value.bar) { setBar(cell.td, value.bar); cell.bar = value.bar; cell.text = null; }
          continue;
        }
        const text = isObject ? value.text : value;
        const cls = (isObject && value.className) || (numeric && numeric[c] ? "num" : "");
        if (cell.text !== text) { cell.td.textContent = text; cell.text = text; cell.bar = null; }
        if (cell.cls !== cls) { cell.td.className = cls; cell.cls = cls; }
      }
    }
  }
  function setBar(td, fraction) {
    let bar = td.firstChild;
    if (!bar || bar.nodeType !== Node.ELEMENT_NODE) {
      td.textContent = "";
      bar = el("span", "bar");
      bar.appendChild(el("span"));
      td.appendChild(bar);
    }
    const f = isNum(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
    bar.firstChild.style.width = (f * 100).toFixed(1) + "%";  // CSSOM, allowed by the page's policy
    bar.className = f >= 0.9 ? "bar full" : "bar";
  }
  function setText(node, text) { if (node.textContent !== text) node.textContent = text; }

  // ---- bounded history ---------------------------------------------------------------------
  const times = [];                     // seconds since the epoch, one per accepted sample
  function pushBounded(array, value) { array.push(value); if (array.length > HISTORY) array.shift(); }
  // A map name -> series, each series aligned with `times` (null where the name was absent).
  function makeTracked() { return new Map(); }
  function track(map, name, value) {
    let s = map.get(name);
    if (!s) {
      if (map.size >= MAX_TRACKED) return;
      s = { values: new Array(Math.max(0, times.length - 1)).fill(null), seen: 0 };
      map.set(name, s);
    }
    s.values.push(value);
    s.seen = times.length;
  }
  // After a sample: every series gets its point (null when not reported), is cut to HISTORY, and
  // series absent for the whole window are dropped.
  function settle(map) {
    for (const [name, s] of map) {
      if (s.values.length < times.length) s.values.push(null);
      while (s.values.length > times.length) s.values.shift();
      if (s.values.every((v) => v === null)) map.delete(name);
    }
  }

  const cpuTotal = { user: [], system: [], total: [] };
  const perCpu = makeTracked();
  const memory = { app: [], wired: [], compressed: [], cached: [], free: [] };
  const diskRates = makeTracked();
  const netRates = makeTracked();

  // ---- charts ------------------------------------------------------------------------------
  const charts = {};
  function chartWidth(container) { return Math.max(300, container.clientWidth || 500); }
  function legend(ul, labels) {
    ul.textContent = "";
    labels.forEach((label, i) => {
      const li = el("li");
      const sw = el("span", "swatch");
      sw.style.background = PALETTE[i % PALETTE.length];
      li.appendChild(sw);
      li.appendChild(document.createTextNode(label));
      ul.appendChild(li);
    });
  }
  // (Re)creates the chart when its series changed; uPlot's own legend is off (the page writes
  // its legend as text itself).
  function chart(key, container, legendList, labels, format, range) {
    const signature = JSON.stringify(labels);
    const existing = charts[key];
    if (existing && existing.signature === signature) return existing.plot;
    if (existing) existing.plot.destroy();
    const series = [{}].concat(labels.map((label, i) => ({
      label: label, stroke: PALETTE[i % PALETTE.length], width: labels.length > 16 ? 1 : 1.5,
      points: { show: false }, spanGaps: false,
    })));
    const plot = new uPlot({
      width: chartWidth(container), height: 170, series: series,
      legend: { show: false }, cursor: { show: false },
      scales: { y: range ? { range: range } : { auto: true } },
      axes: [{}, { size: 90, values: (u, vals) => vals.map(format) }],
    }, [[]].concat(labels.map(() => [])), container);
    charts[key] = { plot: plot, signature: signature, container: container };
    if (legendList) legend(legendList, labels);
    return plot;
  }
  window.addEventListener("resize", () => {
    for (const key in charts) charts[key].plot.setSize({ width: chartWidth(charts[key].container), height: 170 });
  });

  // The busiest names by their mean over the window.
  function busiest(map, n) {
    const scored = [];
    for (const [name, s] of map) {
      let sum = 0;
      for (const v of s.values) if (v !== null) sum += v;
      scored.push([name, sum]);
    }
    scored.sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1));
    // Devices that moved nothing in the window are left to the table.
    const moving = scored.filter((e) => e[1] > 0);
    return (moving.length ? moving : scored.slice(0, 1)).slice(0, n).map((e) => e[0]);
  }
  // The charted names change only when one falls out of the busiest 2n: a chart with new series
  // is made anew, which costs more than many updates.
  function choose(current, map, n) {
    const ranked = busiest(map, 2 * n);
    const kept = current.filter((name) => ranked.includes(name)).slice(0, n);
    for (const name of ranked) {
      if (kept.length >= n) break;
      if (!kept.includes(name)) kept.push(name);
    }
    return kept;
  }
  let chosenDisks = [], chosenNets = [];

  function drawCharts() {
    const x = times.slice();
    chart("cpu", $("cpu-chart"), $("cpu-legend"), ["user", "system", "busy (with nice)"], (v) => v + " %", [0, 100])
      .setData([x, cpuTotal.user, cpuTotal.system, cpuTotal.total]);
    const cpuNames = Array.from(perCpu.keys());
    stats.cpuSeries = cpuNames.length;
    chart("cpus", $("cpus-chart"), null, cpuNames.map((n) => "cpu " + n), (v) => v + " %", [0, 100])
      .setData([x].concat(cpuNames.map((n) => perCpu.get(n).values)));
    chart("memory", $("memory-chart"), $("memory-legend"), ["application", "wired", "compressed", "cached files", "free"], bytes)
      .setData([x, memory.app, memory.wired, memory.compressed, memory.cached, memory.free]);
    chosenDisks = chosenDisks.filter((n) => diskRates.has(n));
    chosenNets = chosenNets.filter((n) => netRates.has(n));
    if (stats.updates % 10 === 1 || chosenDisks.length === 0) chosenDisks = choose(chosenDisks, diskRates, TOP_DEVICES);
    if (stats.updates % 10 === 1 || chosenNets.length === 0) chosenNets = choose(chosenNets, netRates, TOP_DEVICES);
    chart("disks", $("disks-chart"), $("disks-legend"), chosenDisks.map((n) => n + " (read + written)"), (v) => bytes(v) + "/s")
      .setData([x].concat(chosenDisks.map((n) => diskRates.get(n).values)));
    chart("network", $("network-chart"), $("network-legend"), chosenNets.map((n) => n + " (received + sent)"), (v) => bytes(v) + "/s")
      .setData([x].concat(chosenNets.map((n) => netRates.get(n).values)));
  }

  // ---- one snapshot ------------------------------------------------------------------------
  let lastSampleTime = null;
  function record(snap) {
    const t = get(snap, "sampleEpochSeconds");
    if (!isNum(t) || t === lastSampleTime) return false;  // the same rates as the last poll
    lastSampleTime = t;
    pushBounded(times, t);
    const cpu = get(snap, "KZHardwareCPUUsage", "collectCPUUsageData");
    pushBounded(cpuTotal.user, cpu && isNum(cpu.userLoad) ? cpu.userLoad : null);
    pushBounded(cpuTotal.system, cpu && isNum(cpu.systemLoad) ? cpu.systemLoad : null);
    pushBounded(cpuTotal.total, cpu && isNum(cpu.totalLoad) ? cpu.totalLoad : null);
    for (const c of list(get(snap, "KZHardwareProcessorUsage", "collectProcessorUsageData")))
      track(perCpu, String(c.processorId), isNum(c.totalLoad) ? c.totalLoad : null);
    settle(perCpu);
    const ram = get(snap, "KZHardwareRAMUsage", "collectRAMUsageData");
    const page = get(snap, "KZHardwareRAMUsage", "totalRAMPageSize");
    const known = ram && page !== 0;
    pushBounded(memory.app, known && isNum(ram.appMemory) ? ram.appMemory : null);
    pushBounded(memory.wired, known && isNum(ram.wiredMemory) ? ram.wiredMemory : null);
    pushBounded(memory.compressed, known && isNum(ram.compressedMemory) ? ram.compressedMemory : null);
    pushBounded(memory.cached, known && isNum(ram.chachedFiles) ? ram.chachedFiles : null);
    pushBounded(memory.free, known && isNum(ram.freeMemory) ? ram.freeMemory : null);
    for (const d of list(get(snap, "KZDiskIOUsage", "collectDiskIOUsageData"))) {
      const v = isNum(d.bytesReadPerSecond) && isNum(d.bytesWrittenPerSecond) ? d.bytesReadPerSecond + d.bytesWrittenPerSecond : null;
      track(diskRates, str(d.name), v);
    }
    settle(diskRates);
    for (const n of list(get(snap, "KZNetworkIOUsage", "collectNetworkIOUsageData"))) {
      const v = isNum(n.bytesReceivedPerSecond) && isNum(n.bytesSentPerSecond) ? n.bytesReceivedPerSecond + n.bytesSentPerSecond : null;
      track(netRates, str(n.name), v);
    }
    settle(netRates);
    return true;
  }

  // An outage shows as a gap in every line.
  function recordGap() {
    if (times.length === 0) return;
    const t = Date.now() / 1000;
    if (t <= times[times.length - 1]) return;
    pushBounded(times, t);
    for (const a of [cpuTotal.user, cpuTotal.system, cpuTotal.total, memory.app, memory.wired, memory.compressed,
                     memory.cached, memory.free]) pushBounded(a, null);
    for (const m of [perCpu, diskRates, netRates]) settle(m);
  }

  function addresses(config, family) {
    const c = config && config[family];
    if (!c || !Array.isArray(c.adresses) || c.adresses.length === 0) return "—";
    const second = family === "ipv4Config" ? c.subnetMasks : c.prefixLengths;
    return c.adresses.map((a, i) => str(a) + (Array.isArray(second) && i < second.length ? "/" + str(second[i]) : "")).join(", ");
  }
  const TYPES = ["unknown", "6to4", "Bluetooth", "Bond", "Ethernet", "FireWire", "Wi-Fi", "IPSec", "IrDA", "L2TP", "Modem",
                 "PPP", "Serial", "VLAN", "WWAN", "IPv4", "Bridge"];

  function drawTables(snap) {
    const info = get(snap, "KZSystemInfo") || {};
    const hw = get(snap, "KZHardwareInfo") || {};
    const fn = get(snap, "functions") || {};
    setText($("host"), info.computerName ? "— " + str(info.computerName) : "");
    const cpu = get(snap, "KZHardwareCPUUsage", "collectCPUUsageData");
    setText($("cpu-now"), cpu ? "busy " + pct(cpu.totalLoad) + ", user " + pct(cpu.userLoad) + ", system " + pct(cpu.systemLoad)
                              : "CPU load: waiting for a second sample");

    const disks = list(get(snap, "KZDiskIOUsage", "collectDiskIOUsageData"));
    syncTable($("disks-table"), disks.map((d) => [str(d.name), rate(d.bytesReadPerSecond), rate(d.bytesWrittenPerSecond),
      num(d.readsPerSecond, 1), num(d.writesPerSecond, 1), pct(d.busyPercent)]), [0, 1, 1, 1, 1, 1]);
    const nets = list(get(snap, "KZNetworkIOUsage", "collectNetworkIOUsageData"));
    syncTable($("network-table"), nets.map((n) => [str(n.name), rate(n.bytesReceivedPerSecond), rate(n.bytesSentPerSecond),
      num(n.packetsReceivedPerSecond, 1), num(n.packetsSentPerSecond, 1),
      num((n.errorsReceivedPerSecond || 0) + (n.errorsSentPerSecond || 0), 1),
      num((n.dropsReceivedPerSecond || 0) + (n.dropsSentPerSecond || 0), 1)]), [0, 1, 1, 1, 1, 1, 1]);

    const volumes = list(get(snap, "KZHardwareVolumeUsage", "collectVolumesUsageData"));
    syncTable($("volumes-table"), volumes.map((v) => {
      const fill = isNum(v.totalCapacity) && v.totalCapacity > 0 ? v.usedCapacity / v.totalCapacity : null;
      return [str(v.name) || "(unnamed)", { bar: fill }, bytes(v.usedCapacity) + (fill === null ? "" : " (" + (fill * 100).toFixed(1) + " %)"),
        bytes(v.freeCapacity), bytes(v.totalCapacity)];
    }), [0, 0, 1, 1, 1]);

    const smart = list(get(snap, "KZHardwareVolumeStatus", "collectVolumesStatusData"));
    // KZHardwareVolumeStatusData's codes: 0 verified, 1 not supported, anything else failing.
    const verdict = (code) => code === 0 ? { text: "verified" } : code === 1 ? { text: "not supported" }
                                         : { text: "FAILING or unknown (" + str(code) + ")", className: "bad" };
    syncTable($("smart-table"), smart.map((d) => [str(d.name), str(d.serialNumber), verdict(d.smartStatus)]));
    const failed = get(snap, "snapshot", "smartRefreshFailed");
    const refreshed = get(snap, "snapshot", "smartLastRefreshEpochSeconds");
    setText($("smart-note"), smart.length === 0 ? (failed === null ? "SMART is not collected by this exporter."
                                                                   : "No disk with a SMART verdict.")
      : (failed ? "The latest refresh failed; the disks of the last good one are shown. " : "") +
        (isNum(refreshed) ? "Last refreshed " + clock(refreshed * 1000) + "." : ""));

    const usage = get(snap, "KZHardwareProcessUsage", "collectProcessesUsageData") || {};
    setText($("processes-count"), "Processes: " + str(usage.numberOfProcesses));
    const inactive = usage.inactiveProcesses;
    setText($("processes-inactive"), "Stopped or zombie: " + (Array.isArray(inactive)
      ? (inactive.length === 0 ? "none" : inactive.length + ": " + inactive.map(str).join(", ")) : "n/a"));
    // The busiest processes once the exporter gives per-process use; until then the running ones.
    const busiestList = get(snap, "snapshot", "busiestProcesses");
    const head = $("processes-head");
    if (Array.isArray(busiestList)) {
      setText($("processes-title"), "Busiest processes");
      if (head.dataset.kind !== "busiest") {
        head.dataset.kind = "busiest";
        syncTable(head, [["PID", "Name", "CPU", "Resident"]]);
      }
      syncTable($("processes-table"), busiestList.slice(0, 50).map((p) => [str(p.pid), str(p.name), pct(p.cpuPercent), bytes(p.residentBytes)]), [1, 0, 1, 1]);
    } else {
      if (head.dataset.kind !== "running") {
        head.dataset.kind = "running";
        syncTable(head, [["PID", "Name"]]);
      }
      syncTable($("processes-table"), list(get(snap, "snapshot", "runningProcesses")).map((p) => [str(p.pid), str(p.name)]), [1, 0]);
    }

    const ifs = list(get(snap, "KZNetworkInfo", "networkInterfaces"));
    syncTable($("interfaces-table"), ifs.map((i) => [str(i.name), TYPES[i.type] || "unknown",
      i.linkActive === null || i.linkActive === undefined ? "unknown" : i.linkActive ? "up" : "down",
      bitRate(i.linkSpeed), str(i.hardwareAddress), addresses(i.configuration, "ipv4Config"), addresses(i.configuration, "ipv6Config")]));

    const load = get(snap, "KZLoadAverage", "collectLoadAverageData");
    const swap = get(snap, "KZSwapUsage", "collectSwapUsageData");
    const users = get(snap, "KZLoggedInUsers", "collectLoggedInUsersData");
    const facts = [
      ["Computer", str(info.computerName)], ["Model", str(hw.model)], ["Processor", str(hw.processorTypeName)],
      ["Processor vendor", str(hw.processorManufacturerName)], ["Physical cores", str(fn.getNumberOfPhysicalProcessors)],
      ["Logical processors", str(fn.getNumberOfLogicalProcessors)],
      ["Maximum frequency", isNum(fn.getMaximumFrequencyOfProcessors) && fn.getMaximumFrequencyOfProcessors > 0 ? fn.getMaximumFrequencyOfProcessors + " MHz" : "unknown"],
      ["Physical memory", bytes(fn.getPhysicalMemorySize)], ["L2 cache", bytes(hw.l2CacheSize)], ["L3 cache", bytes(hw.l3CacheSize)],
      ["Operating system", str(info.osVersionDescription)], ["Kernel release", str(hw.kernelVersion)],
      ["Boot time", isNum(hw.bootDate) ? new Date(hw.bootDate * 1000).toLocaleString() : "n/a"], ["Uptime", duration(info.uptime)],
      ["User", str(info.username)],
      ["Load average", load ? [load.oneMinuteLoad, load.fiveMinuteLoad, load.fifteenMinuteLoad].map((v) => num(v, 2)).join(" ") : "n/a"],
      ["Clock (mean)", clockRate(get(snap, "KZCPUFrequency", "collectCPUFrequencyData", "meanFrequency"))],
      ["Swap in use", swap ? bytes(list(swap.devices).reduce((a, d) => a + (isNum(d.used) ? d.used : 0), 0)) + " of " +
                             bytes(list(swap.devices).reduce((a, d) => a + (isNum(d.size) ? d.size : 0), 0)) : "n/a"],
      ["Users logged in", users ? str(users.userCount) : "n/a"],
    ];
    // What a machine may not have at all is listed only where it has it.
    const hottest = get(snap, "KZHardwareSensors", "highestTemperature");
    if (isNum(hottest)) facts.push(["Hottest temperature", hottest.toFixed(1) + " °C"]);
    const battery = get(snap, "KZPowerSources", "battery");
    if (battery && typeof battery === "object")
      facts.push(["Battery", str(battery.name) + ": " + (isNum(battery.percentage) ? battery.percentage.toFixed(0) + " %, " : "") + str(battery.status)]);
    syncTable($("facts-table"), facts);
  }

  // ---- state of the connection -------------------------------------------------------------
  let downSince = null;
  function setState(state, text) {
    if (document.body.dataset.state !== state) document.body.dataset.state = state;
    stats.state = state;
    setText($("status"), text);
  }

  const started = performance.now();
  async function poll() {
    let snap = null;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), TIMEOUT_MS);
    try {
      const response = await fetch("/api/v1/snapshot", { cache: "no-store", signal: abort.signal });
      if (!response.ok) throw new Error("HTTP " + response.status);
      snap = await response.json();
    } catch (error) {
      snap = null;
    } finally {
      clearTimeout(timer);
    }
    const t0 = performance.now();
    if (snap === null) {
      stats.failures++;
      if (downSince === null) downSince = Date.now();
      recordGap();
      setState("down", "Server not answering since " + clock(downSince) + " — retrying every second");
      if (times.length) drawCharts();
    } else {
      if (stats.firstSnapshotMs === null) stats.firstSnapshotMs = t0 - started;
      if (downSince !== null) { stats.recoveries++; downSince = null; }
      const fresh = record(snap);
      if (fresh || stats.updates === 0) drawCharts();
      // uPlot draws in a microtask after setData and reads its sizes then: the tables are
      // written after it, so their changes are laid out once, at the next frame, not forced.
      await Promise.resolve();
      const t1 = performance.now();
      stats.chartMsTotal += t1 - t0;
      drawTables(snap);
      stats.tableMsTotal += performance.now() - t1;
      setState("live", "Live · " + clock(isNum(snap.sampleEpochSeconds) ? snap.sampleEpochSeconds * 1000 : Date.now()));
      stats.updates++;
    }
    stats.historyLength = times.length;
    stats.tracked = perCpu.size + diskRates.size + netRates.size;
    // uPlot draws in a microtask after setData: the time is taken after it.
    await Promise.resolve();
    await new Promise((resolve) => queueMicrotask(resolve));
    const spent = performance.now() - t0;
    if (snap !== null) {
      if (stats.firstChartMs === null) stats.firstChartMs = performance.now() - started;
      stats.scriptMsTotal += spent;
      stats.lastScriptMs = spent;
      if (spent > stats.maxScriptMs) stats.maxScriptMs = spent;
      performance.measure("kz-update", { start: t0, duration: spent });
      // The measures are read by the browser test; keep only the last ones.
      if (stats.updates % 100 === 0) performance.clearMeasures("kz-update");
    }
    setTimeout(poll, POLL_MS);
  }

  poll();
})();
