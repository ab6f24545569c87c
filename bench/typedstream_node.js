// The same measurement as typedstream_throughput, with the npm package
// node-typedstream as the decoder:
//   node typedstream_node.js MODULE_DIR SECONDS FILE...
// MODULE_DIR is the folder the package was installed into (npm --prefix).
"use strict";
const fs = require("fs");
const path = require("path");

const [moduleDir, secondsArg, ...files] = process.argv.slice(2);
const { Unarchiver } = require(path.join(moduleDir, "node_modules", "node-typedstream"));
const seconds = Number(secondsArg);

function decode(buffer) {
  return Unarchiver.open(buffer).decodeAll();
}

const accepted = [];
let bytes = 0;
for (const file of files) {
  const buffer = fs.readFileSync(file);
  try {
    decode(buffer);
  } catch (error) {
    console.log(`refused ${file}: ${String(error && error.message ? error.message : error).split("\n")[0]}`);
    continue;
  }
  accepted.push(buffer);
  bytes += buffer.length;
}
if (accepted.length === 0 || !(seconds > 0)) {
  console.error("typedstream_node: no archive to decode");
  process.exit(1);
}

let sink = 0;
const pass = () => {
  for (const buffer of accepted) sink += decode(buffer).length;
};
pass();  // warm-up: the first pass also compiles the decoder
let passes = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
do {
  pass();
  passes++;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
} while (elapsed < seconds);
console.log(`accepted=${accepted.length} bytes=${bytes} passes=${passes} seconds=${elapsed.toFixed(3)} ` +
            `mb_per_s=${((bytes * passes) / elapsed / 1e6).toFixed(3)} sink=${sink > 0 ? 1 : 0}`);
