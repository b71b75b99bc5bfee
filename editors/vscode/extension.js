// Starts vork-ls for description files.  The command is the setting
// vork.server.command: a program (a string), or a program and its
// arguments (an array of strings).  Without one, vork-ls on PATH, else
// python3 -m vork_parser.server where the package is installed; failing
// both, a message says how to install the server.  "Vork: Restart Language
// Server" starts it again, as does a change of the setting.
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

const INSTALL = 'Install the vork_parser package (pip install vork_parser, in the environment ' +
  'VS Code starts programs in) or set vork.server.command to the vork-ls it installed.';

let client;

// [program, args] from the setting's value, or a message saying why not.
function fromSetting(value) {
  if (typeof value === 'string' && value.trim() !== '') return [value, []];
  if (Array.isArray(value) && value.length > 0 && value.every((a) => typeof a === 'string') &&
      value[0] !== '') {
    return [value[0], value.slice(1)];
  }
  return 'vork.server.command must be a program (a string) or a program and its arguments ' +
    `(an array of strings), not ${JSON.stringify(value)}`;
}

function onPath(program) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of process.platform === 'win32' ? [program + '.exe', program + '.cmd'] : [program]) {
      try {
        fs.accessSync(path.join(dir, name), fs.constants.X_OK);
        return true;
      } catch (e) { /* not here */ }
    }
  }
  return false;
}

// The command that starts the server, or a message saying why there is none.
function serverCommand() {
  const setting = vscode.workspace.getConfiguration('vork').inspect('server.command');
  const given = [setting.workspaceFolderValue, setting.workspaceValue, setting.globalValue]
    .find((v) => v !== undefined && v !== null);
  if (given !== undefined) return fromSetting(given);
  if (onPath('vork-ls')) return ['vork-ls', []];
  for (const python of ['python3', 'python']) {
    const probe = spawnSync(python, ['-c', 'import vork_parser.server'], { timeout: 10000 });
    if (probe.status === 0) return [python, ['-m', 'vork_parser.server']];
  }
  return 'No language server: vork-ls is not on PATH, and python3 cannot import vork_parser. ' +
    INSTALL;
}

async function start() {
  const found = serverCommand();
  if (typeof found === 'string') {
    vscode.window.showErrorMessage(found);
    return;
  }
  const [command, args] = found;
  client = new LanguageClient('vork', 'Vork language server',
    { command, args, transport: 0 },
    { documentSelector: [{ language: 'vork' }] });
  try {
    await client.start();
  } catch (e) {
    vscode.window.showErrorMessage(`The language server (${command}) did not start: ${e.message}. ` +
      INSTALL);
  }
}

async function restart() {
  if (client) {
    const old = client;
    client = undefined;
    try { await old.stop(); } catch (e) { /* it had stopped */ }
  }
  await start();
}

function activate(context) {
  context.subscriptions.push(
    vscode.commands.registerCommand('vork.restartServer', restart),
    vscode.workspace.onDidChangeConfiguration((e) => {
      if (e.affectsConfiguration('vork.server.command')) restart();
    }),
    { dispose: () => client && client.stop() });
  return start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate, fromSetting };
