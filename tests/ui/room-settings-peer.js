// Joins a room on the local session server and sends session settings, so the room service lists the
// room with them. Prints "ready" once the server has relayed the settings back.
//   node room-settings-peer.js SERVER_DIR URL ROOM
const [serverDir, url, room] = process.argv.slice(2);
const { io } = require(require('path').join(serverDir, 'node_modules', 'socket.io-client'));
const socket = io(url, { transports: ['websocket'], rejectUnauthorized: false, reconnection: false });
let sent = false;
socket.on('connect', () => socket.emit('join', { room, senderId: 4242, clientId: 'roomtest', nickname: 'roomtest' }));
socket.on('peer_list', () => {
  if (sent) return;
  sent = true;
  socket.emit('control_chunk', room, { type: 'settings', bpm: 96, beatsPerBar: 3, recordBars: 4, playLoops: 2 });
});
socket.on('control_chunk', (p) => { if (p && p.type === 'settings') console.log('ready'); });
socket.on('connect_error', (e) => { console.log('error ' + e.message); process.exit(1); });
setTimeout(() => process.exit(2), 20000);
