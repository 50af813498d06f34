// Parses each benchmark document with parse5 and prints MB/s and the heap retained by
// the parsed document per input MiB, in the same units as br_html_bench.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { parse } from "parse5";

const dir = process.argv[2];
for (const file of readdirSync(dir).filter((f) => f.endsWith(".html")).sort()) {
  const text = readFileSync(join(dir, file), "utf8");
  const bytes = Buffer.byteLength(text);
  parse(text);  // warm up
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (runs < 3 || elapsed < 2_000_000_000n) {
    parse(text);
    runs++;
    elapsed = process.hrtime.bigint() - start;
  }
  const seconds = Number(elapsed) / 1e9;
  const collect = () => {
    for (let i = 0; i < 4; i++) globalThis.gc?.();
  };
  collect();
  const heapBefore = process.memoryUsage().heapUsed;
  const doc = parse(text);
  collect();
  const retained = Math.max(0, process.memoryUsage().heapUsed - heapBefore);
  const mib = bytes / (1 << 20);
  console.log(
    `parse5 ${file.padEnd(24)} ${((bytes * runs) / seconds / 1e6).toFixed(1).padStart(8)} MB/s  ` +
      `${(retained / mib / (1 << 20)).toFixed(1).padStart(7)} MiB heap per input MiB  (${runs} runs)`,
  );
  if (!doc) process.exit(1);
}
