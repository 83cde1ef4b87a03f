// Starts `korvasc lsp` for .kvs files: diagnostics, definitions,
// references, hover, completion and outlines come from the compiler.
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

exports.activate = function activate() {
  const command = vscode.workspace.getConfiguration('korvas').get('compilerPath') || 'korvasc';
  client = new LanguageClient(
    'korvas',
    'KORVAS script',
    { command, args: ['lsp'] },
    { documentSelector: [{ scheme: 'file', language: 'korvas' }] });
  return client.start();
};

exports.deactivate = function deactivate() {
  return client ? client.stop() : undefined;
};
