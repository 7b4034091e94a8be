// A band member in a room of the local session server: joins ROOM as SENDER_ID ("Band"), sends one
// loop part (the Base64 text in PART_FILE) after its first join, and, like the app, joins again by
// itself whenever its connection comes back after a drop. Back after a drop, it renames itself to
// "Band again" once another member is in the room with it. The test ends it.
//   node band-peer.js SERVER_DIR URL ROOM SENDER_ID PART_FILE
const path = require('path');
const fs = require('fs');
const [serverDir, url, room, senderIdText, partFile] = process.argv.slice(2);
const { io } = require(path.join(serverDir, 'node_modules', 'socket.io-client'));

const senderId = Number(senderIdText);
const part = fs.readFileSync(partFile, 'utf8').trim();
const socket = io(url, {
  transports: ['websocket'],
  rejectUnauthorized: false,
  reconnectionDelay: 100,
  reconnectionDelayMax: 250,
});
const clientId = `band-${senderId}`;
let joins = 0;
let sent = false;
let renamed = false;
socket.on('connect', () => {
  joins += 1;
  socket.emit('join', { room, senderId, clientId, nickname: 'Band' });
});
socket.on('peer_list', (members) => {
  if (!sent) {
    sent = true;
    socket.emit('loop_chunk_b64', room, part);
  }
  const others = Array.isArray(members) && members.some((m) => m && Number(m.senderId) !== senderId);
  if (joins > 1 && others && !renamed) {
    renamed = true;
    socket.emit('peer_update', { room, senderId, nickname: 'Band again', clientId });
  }
});
// Never outlives a test that forgot it.
setTimeout(() => process.exit(2), 120000).unref();
