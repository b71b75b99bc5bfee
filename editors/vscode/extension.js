// Starts vork-ls for description files: the command comes from the setting
// vork.server.command (default: vork-ls on PATH).
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function activate(context) {
  const [command, ...args] = vscode.workspace.getConfiguration('vork').get('server.command');
  client = new LanguageClient('vork', 'Vork language server',
    { command, args, transport: 0 },
    { documentSelector: [{ language: 'vork' }] });
  context.subscriptions.push({ dispose: () => client && client.stop() });
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
