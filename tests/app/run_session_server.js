// Runs the local session server's own module (the one scripts/session-server.sh runs) for a whole-app
// test's server script: the script changes what it needs first (its hooks on the module's http or https
// server), then calls this with its name, the server folder and its arguments. Prints
// "session-server listening host=H port=N" once it listens; ends on SIGTERM or SIGINT.
'use strict';

const fs = require('fs');
const path = require('path');

async function runSessionServer(name, serverDir, args, onCreated = () => {}) {
  const { createSessionServer, parseArgs } = require(path.resolve(serverDir, 'server.js'));
  let opts;
  try {
    opts = parseArgs(args, {});
    opts.certPem = fs.readFileSync(opts.cert);
    opts.keyPem = fs.readFileSync(opts.key);
  } catch (e) {
    console.error(`${name}: ${e.message}`);
    process.exit(2);
  }
  const server = createSessionServer(opts);
  onCreated(server);
  let port;
  try {
    port = await server.start();
  } catch (e) {
    // EADDRINUSE and the like: the test reports it.
    console.error(`${name}: cannot listen on ${opts.host}:${opts.port}: ${e.code || e.message}`);
    process.exit(3);
  }
  console.log(`session-server listening host=${opts.host} port=${port}`);
  const stop = () => server.stop().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

module.exports = { runSessionServer };
