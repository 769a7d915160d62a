// node bench/bridge/node_read.mjs FILE ROUNDS
// The reference: fs.readFileSync(FILE, "utf8") timed inside node, so that
// node's own start-up is not counted.
import fs from "node:fs";

const [path, rounds] = [process.argv[2], Number(process.argv[3] || 5)];
for (let round = 1; round <= rounds; round++) {
  const start = process.hrtime.bigint();
  const text = fs.readFileSync(path, "utf8");
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(`node readFileSync ${ms.toFixed(0)} ms, ${text.length} units`);
}
