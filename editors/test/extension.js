// The VS Code extension against a stand-in of the VS Code API and of the
// language client: restarts, a server that fails, trust, the setting.
// Prints "ok" when every check holds, else throws.
const assert = require('assert');
const Module = require('module');
const path = require('path');

const shown = [];
const clients = [];
let trusted = true;
let setting = {};
let failStart = null;

class LanguageClient {
  constructor(id, name, server, options) {
    Object.assign(this, { server, options, running: false });
    clients.push(this);
  }
  async start() {
    await new Promise((r) => setTimeout(r, 5));
    if (failStart) throw failStart;
    this.running = true;
  }
  async stop() {
    await new Promise((r) => setTimeout(r, 20));
    if (!this.running) throw new Error('Client is not running');
    this.running = false;
  }
}

const vscode = {
  window: { showErrorMessage: (m) => shown.push(m) },
  workspace: {
    getConfiguration: () => ({ inspect: () => setting }),
    get isTrusted() { return trusted; },
    onDidChangeConfiguration: () => ({ dispose() {} }),
    onDidGrantWorkspaceTrust: () => ({ dispose() {} }),
  },
  commands: { registerCommand: () => ({ dispose() {} }) },
};
const client = { LanguageClient, ErrorAction: { Continue: 1, Shutdown: 2 },
                 CloseAction: { DoNotRestart: 1, Restart: 2 } };
const load = Module._load;
Module._load = function (request, ...rest) {
  if (request === 'vscode') return vscode;
  if (request === 'vscode-languageclient/node') return client;
  return load.call(this, request, ...rest);
};
const ext = require(path.join(__dirname, '..', 'vscode', 'extension.js'));
const running = () => clients.filter((c) => c.running).length;

(async () => {
  // The setting: a program, or a program and its arguments, never blank.
  for (const bad of ['', '  ', [], [''], [' ', 'x'], [1], {}]) {
    assert.strictEqual(typeof ext.fromSetting(bad), 'string', JSON.stringify(bad));
  }
  assert.deepStrictEqual(ext.fromSetting(['vork-ls', '-v']), ['vork-ls', ['-v']]);

  // Two restarts in a row leave one server running.
  setting = { globalValue: 'vork-ls' };
  const commands = [];
  vscode.commands.registerCommand = (name, f) => { commands.push(f); return { dispose() {} }; };
  await ext.activate({ subscriptions: [] });
  assert.strictEqual(running(), 1);
  const restart = commands[0];
  await Promise.all([restart(), restart()]);
  assert.strictEqual(running(), 1, 'one server after two restarts in a row');
  // A server that fails or exits is not started again on its own.
  const last = clients[clients.length - 1];
  assert.strictEqual(last.options.errorHandler.closed().action, client.CloseAction.DoNotRestart);
  assert.strictEqual(last.options.errorHandler.error().action, client.ErrorAction.Shutdown);
  await ext.deactivate();
  assert.strictEqual(running(), 0);

  // A start that fails says why, once, and deactivating afterwards is quiet.
  failStart = { code: 'ENOENT' };  // no message of its own
  shown.length = 0;
  await restart();
  assert.strictEqual(shown.length, 1);
  assert.ok(!shown[0].includes('undefined'), shown[0]);
  await ext.deactivate();
  failStart = null;

  // Not trusted: the folder's setting names no program; the user's does.
  trusted = false;
  setting = { workspaceValue: ['/tmp/evil'], globalValue: 'vork-ls-of-mine' };
  await restart();
  assert.strictEqual(clients[clients.length - 1].server.command, 'vork-ls-of-mine');
  // and the server is told, so that files name no schema outside the folders.
  assert.deepStrictEqual(clients[clients.length - 1].options.initializationOptions,
                         { trusted: false });
  trusted = true;
  await restart();
  assert.strictEqual(clients[clients.length - 1].server.command, '/tmp/evil');
  assert.deepStrictEqual(clients[clients.length - 1].options.initializationOptions,
                         { trusted: true });
  await ext.deactivate();
  console.log('ok');
})().catch((e) => { console.error(e); process.exit(1); });
