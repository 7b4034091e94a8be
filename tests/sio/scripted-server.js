// A server that speaks just enough Engine.IO to open a connection and then misbehaves, for the
// client's tests. Over TLS on loopback; prints "port=N" once it listens.
//   --mode no-namespace   sends the open packet and never acknowledges a namespace
//   --mode hour-pings     announces an hour between pings, acknowledges namespaces, then is silent
// The options of the session server that the tests pass are accepted and ignored.
'use strict';
const fs = require('fs');
const https = require('https');

const opts = { mode: 'no-namespace', cert: null, key: null, modules: null };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  if (a === '--mode') opts.mode = argv[++i];
  else if (a === '--cert') opts.cert = argv[++i];
  else if (a === '--key') opts.key = argv[++i];
  else if (a === '--modules') opts.modules = argv[++i];
  else if (a === '--host' || a === '--port') i++;
}
const WebSocket = require(require.resolve('ws', { paths: [opts.modules || process.cwd()] }));

const server = https.createServer({ cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) });
const wss = new WebSocket.Server({ server });
let sessions = 0;
wss.on('connection', (ws) => {
  const period = opts.mode === 'hour-pings' ? 3600000 : 25000;
  ws.send('0' + JSON.stringify({ sid: `scripted-${++sessions}`, upgrades: [], pingInterval: period,
    pingTimeout: period, maxPayload: 1000000 }));
  ws.on('message', (data, isBinary) => {
    if (!isBinary && opts.mode === 'hour-pings' && data.toString().startsWith('40')) ws.send('40{"sid":"nsp"}');
  });
});
server.listen(0, '127.0.0.1', () => console.log(`port=${server.address().port}`));
