// Times the page's read of a 64 MiB SavedVariables file plus its five
// extractions against the Lua 5.1 interpreter loading the same file, in one
// run, and reports the page's peak heap.
//
//   node bench/page-reader/run.mjs [megabytes]
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import v8 from "node:v8";
import { runInNewContext } from "node:vm";
import { build, loadConfigFromFile } from "vite";
import { generateSavedVariables } from "./generate.mjs";

v8.setFlagsFromString("--expose-gc");
const collectGarbage = runInNewContext("gc");

const here = fileURLToPath(new URL(".", import.meta.url));
const MiB = 1024 * 1024;
const targetBytes = Math.floor(Number(process.argv[2] ?? 64) * MiB) - 4096;
const work = mkdtempSync(join(tmpdir(), "brk-bench-"));

try {
  // The workload is TypeScript: bundle it to one plain module first, with
  // the page's own build constants.
  const page = await loadConfigFromFile(
    { command: "build", mode: "production" },
    fileURLToPath(new URL("../../ui/vite.config.ts", import.meta.url)),
  );
  await build({
    configFile: false,
    logLevel: "warn",
    define: page?.config.define,
    build: {
      outDir: work,
      emptyOutDir: false,
      minify: false,
      lib: { entry: join(here, "workload.ts"), formats: ["es"], fileName: () => "workload.mjs" },
    },
  });
  const { runWorkload } = await import(pathToFileURL(join(work, "workload.mjs")).href);

  const file = join(work, "Brokerly.lua");
  writeFileSync(file, generateSavedVariables(targetBytes));
  const bytes = statSync(file).size;

  const luaStart = process.hrtime.bigint();
  const lua = spawnSync("lua5.1", [join(here, "load.lua"), file], { encoding: "utf8" });
  const luaMs = Number(process.hrtime.bigint() - luaStart) / 1e6;
  if (lua.status !== 0) throw new Error(`lua5.1 failed: ${lua.stderr || lua.error}`);

  // The bytes live outside the script heap: they are counted in the peak below.
  let source = new Uint8Array(readFileSync(file));
  collectGarbage();
  const profiler = new v8.GCProfiler();
  profiler.start();
  const before = process.memoryUsage().heapUsed;
  const timings = runWorkload(source);
  const after = process.memoryUsage().heapUsed;
  const gc = profiler.stop();
  let peak = Math.max(before, after);
  for (const event of gc.statistics) peak = Math.max(peak, event.beforeGC.heapStatistics.usedHeapSize);
  peak += source.length;
  source = null;

  const f = (ms) => ms.toFixed(1).padStart(8);
  console.log(`file: ${(bytes / MiB).toFixed(1)} MiB, counts ${JSON.stringify(timings.counts)}`);
  console.log(`page read          ${f(timings.readMs)} ms`);
  console.log(`  scans            ${f(timings.scansMs)} ms`);
  console.log(`  ledger           ${f(timings.ledgerMs)} ms`);
  console.log(`  item sources     ${f(timings.observationsMs)} ms`);
  console.log(`  players seen     ${f(timings.sightingsMs)} ms`);
  console.log(`  rank points      ${f(timings.pvpPointsMs)} ms`);
  console.log(`page total         ${f(timings.totalMs)} ms`);
  console.log(`lua5.1 load        ${f(luaMs)} ms`);
  const ratio = timings.totalMs / luaMs;
  const heapRatio = peak / bytes;
  console.log(`time ratio page/lua: ${ratio.toFixed(3)} (goal below 1)`);
  console.log(
    `peak heap ${(peak / MiB).toFixed(1)} MiB (the file's bytes included, heap before ${(before / MiB).toFixed(1)} MiB) = ` +
      `${heapRatio.toFixed(2)} x file size (goal below 4)`,
  );
  process.exitCode = ratio < 1 && heapRatio < 4 ? 0 : 1;
} finally {
  rmSync(work, { recursive: true, force: true });
}
