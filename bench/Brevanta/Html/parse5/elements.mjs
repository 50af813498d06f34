// Prints, for each file named on the command line, the number of elements parse5 builds
// and the UTF-8 bytes of all its text nodes: "elements textBytes path". The compile
// benchmark checks its own parse against these before it times anything.
import { readFileSync } from "node:fs";
import { parse } from "parse5";

for (const path of process.argv.slice(2)) {
  let elements = 0, textBytes = 0;
  const stack = [parse(readFileSync(path, "utf8"))];
  while (stack.length) {  // iterative: parse5's trees of misnested inline elements are deep
    const node = stack.pop();
    if (node.tagName) elements++;
    if (node.nodeName === "#text") textBytes += Buffer.byteLength(node.value);
    for (const c of node.childNodes ?? []) stack.push(c);
    if (node.content) stack.push(node.content);
  }
  console.log(`${elements} ${textBytes} ${path}`);
}
