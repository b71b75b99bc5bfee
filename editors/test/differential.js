// Tokenizes files with the TextMate grammar, as VS Code does, and checks each
// expectation read from standard input: {files: [{name, text, tokens:
// [[line, character, family], ...]}]} (lines from 0, ended as VS Code ends
// them, characters in UTF-16 units).  Each expected token must start at a boundary of the grammar's
// tokens and carry a scope of its family; "none" means no scope of the
// families below at all.  Prints one line per mismatch, then a summary
// line; exit 1 when any.
const fs = require('fs');
const path = require('path');
const oniguruma = require('vscode-oniguruma');
const textmate = require('vscode-textmate');

const FAMILIES = {
  comment: ['comment.'],
  string: ['string.'],
  keyword: ['keyword.', 'constant.language.'],
  number: ['constant.numeric.'],
  operator: ['keyword.operator.'],
  punctuation: ['punctuation.'],
};
const ALL = [].concat(...Object.values(FAMILIES));

async function main() {
  const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer);
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (sources) => new oniguruma.OnigScanner(sources),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async () => textmate.parseRawGrammar(
      fs.readFileSync(path.join(__dirname, '..', 'vork.tmLanguage.json'), 'utf8'), 'vork.tmLanguage.json'),
  });
  const grammar = await registry.loadGrammar('source.vork');
  const input = JSON.parse(fs.readFileSync(0, 'utf8'));
  let mismatches = 0;
  let compared = 0;
  for (const file of input.files) {
    // Lines end as VS Code ends them: at a CRLF, an LF or a lone CR.
    const lines = file.text.split(/\r\n|\r|\n/);
    const starts = lines.map(() => new Map());
    let stack = textmate.INITIAL;
    lines.forEach((line, i) => {
      const r = grammar.tokenizeLine(line, stack);
      for (const t of r.tokens) starts[i].set(t.startIndex, t.scopes);
      stack = r.ruleStack;
    });
    for (const [line, character, family] of file.tokens) {
      compared++;
      const scopes = starts[line] && starts[line].get(character);
      const wanted = family === 'none' ? null : FAMILIES[family];
      let ok;
      if (!scopes) ok = false;
      else if (wanted) ok = scopes.some((s) => wanted.some((w) => s.startsWith(w)));
      else ok = !scopes.some((s) => ALL.some((w) => s.startsWith(w)));
      if (!ok) {
        mismatches++;
        if (mismatches <= 30)
          console.log(`${file.name}:${line + 1}:${character + 1}: wanted ${family}, got ${scopes ? scopes.join(' ') : 'no token boundary'}`);
      }
    }
  }
  console.log(`${input.files.length} files, ${compared} tokens compared, ${mismatches} disagreements`);
  process.exit(mismatches ? 1 : 0);
}
main().catch((e) => { console.error(e); process.exit(2); });
