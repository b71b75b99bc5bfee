// The engine in WebAssembly on each file named in the list given (a JSON
// array of paths, on standard input): one line a file, each result's bytes
// in base64 and whether the call succeeded, for the Python side to compare
// with the module's.  node outputs.js ENGINE.js FIXABLE_RULES < paths.json
"use strict";
const fs = require("fs");

// each: a call's name and its further arguments (a str passed as a C string)
const CALLS = [["load"], ["lints"], ["reformat"], ["tokens"], ["fix", process.argv[3] || ""]];

async function main() {
  // The module's bytes are in its script.
  const engine = await require(process.argv[2])();
  const paths = JSON.parse(fs.readFileSync(0, "utf8"));
  for (const path of paths) {
    const data = fs.readFileSync(path);
    const input = engine._malloc(data.length || 1);
    engine.HEAPU8.set(data, input);
    const line = { path };
    for (const [call, ...args] of CALLS) {
      const strings = args.map((a) => {
        const s = Buffer.from(a + "\0");
        const at = engine._malloc(s.length);
        engine.HEAPU8.set(s, at);
        return at;
      });
      const result = engine["_vork_" + call](input, data.length, ...strings);
      strings.forEach((at) => engine._free(at));
      const at = engine._vork_result_data(result);
      const size = engine._vork_result_size(result);
      line[call] = {
        ok: engine._vork_result_ok(result) === 1,
        bytes: Buffer.from(engine.HEAPU8.subarray(at, at + size)).toString("base64"),
      };
      engine._vork_result_free(result);
    }
    engine._free(input);
    process.stdout.write(JSON.stringify(line) + "\n");
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
