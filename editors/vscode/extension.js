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
const { CloseAction, ErrorAction, LanguageClient } = require('vscode-languageclient/node');

const INSTALL = 'Install the vork_parser package (pip install vork_parser, in the environment ' +
  'VS Code starts programs in) or set vork.server.command to the vork-ls it installed.';

let client;

// [program, args] from the setting's value, or a message saying why not.
function fromSetting(value) {
  if (typeof value === 'string' && value.trim() !== '') return [value, []];
  if (Array.isArray(value) && value.length > 0 && value.every((a) => typeof a === 'string') &&
      value[0].trim() !== '') {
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
// In a workspace that is not trusted, only the user's own setting counts: a
// folder's settings may not name a program to run.
function serverCommand() {
  const setting = vscode.workspace.getConfiguration('vork').inspect('server.command');
  const trusted = vscode.workspace.isTrusted !== false;
  const given = (trusted ? [setting.workspaceFolderValue, setting.workspaceValue] : [])
    .concat([setting.globalValue])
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

function reason(e) {
  return (e && e.message) || String(e);
}

// A server that fails or exits is said once, and not started again on its
// own: "Vork: Restart Language Server" does that.
const quietly = {
  error: () => ({ action: ErrorAction.Shutdown, handled: true }),
  closed: () => ({ action: CloseAction.DoNotRestart, handled: true }),
};

async function start() {
  const found = serverCommand();
  if (typeof found === 'string') {
    vscode.window.showErrorMessage(found);
    return;
  }
  const [command, args] = found;
  const started = new LanguageClient('vork', 'Vork language server',
    { command, args, transport: 0 },
    {
      documentSelector: [{ language: 'vork' }],
      errorHandler: quietly,
      // The server then takes no schema that a file names outside the
      // workspace folders; granting trust restarts it.
      initializationOptions: { trusted: vscode.workspace.isTrusted !== false },
    });
  client = started;
  try {
    await started.start();
  } catch (e) {
    if (client === started) client = undefined;
    vscode.window.showErrorMessage(`The language server (${command}) did not start: ${reason(e)}. ` +
      INSTALL);
  }
}

async function stop() {
  const old = client;
  client = undefined;
  if (!old) return;
  try {
    await old.stop();
  } catch (e) { /* it had stopped, or never started */ }
}

// Restarts one at a time: a second asked for while one runs waits for it,
// so that no server is left running beside the one started last.
let restarting = Promise.resolve();
function restart() {
  restarting = restarting.then(async () => {
    await stop();
    await start();
  });
  return restarting;
}

function activate(context) {
  context.subscriptions.push(
    vscode.commands.registerCommand('vork.restartServer', restart),
    vscode.workspace.onDidChangeConfiguration((e) => {
      if (e.affectsConfiguration('vork.server.command')) restart();
    }),
    { dispose: () => { stop(); } });
  if (vscode.workspace.onDidGrantWorkspaceTrust) {
    context.subscriptions.push(vscode.workspace.onDidGrantWorkspaceTrust(restart));
  }
  restarting = restarting.then(start);
  return restarting;
}

function deactivate() {
  return restarting.then(stop, stop);
}

module.exports = { activate, deactivate, fromSetting };
