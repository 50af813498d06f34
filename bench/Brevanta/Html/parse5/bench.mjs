// Parses one benchmark document with parse5 and prints MB/s and the heap retained by the
// parsed document per input MiB, in the same units as br_html_bench. One process per
// file, so that the garbage of one measurement does not land in the next.
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { parse } from "parse5";

const path = process.argv[2];
{
  const file = basename(path);
  const text = readFileSync(path, "utf8");
  const bytes = Buffer.byteLength(text);
  const collect = () => {
    for (let i = 0; i < 4; i++) globalThis.gc?.();
  };
  collect();
  const heapBefore = process.memoryUsage().heapUsed;
  const doc = parse(text);
  collect();
  const retained = Math.max(0, process.memoryUsage().heapUsed - heapBefore);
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
  const mib = bytes / (1 << 20);
  console.log(
    `parse5 ${file.padEnd(24)} ${((bytes * runs) / seconds / 1e6).toFixed(1).padStart(8)} MB/s  ` +
      `${(retained / mib / (1 << 20)).toFixed(1).padStart(7)} MiB heap per input MiB  (${runs} runs)`,
  );
  if (!doc) process.exit(1);
}
