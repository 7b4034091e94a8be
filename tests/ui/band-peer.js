// A band member in a room of the local session server: joins ROOM as SENDER_ID ("Band") and, like the
// app, joins again by itself whenever its connection comes back after a drop. It sends its loop of one
// part (the Base64 text in PART_FILE) once the room lists it, and, like the app, again whenever the
// room lists it after it joined again (members back before it let its loop go). Back after a drop, it
// renames itself to "Band again" once another member is in the room with it. While HOLD_FILE exists it
// stays out of the room: it closes each connection before joining and tries again 100 ms later. The
// test ends it.
//   node band-peer.js SERVER_DIR URL ROOM SENDER_ID PART_FILE [HOLD_FILE]
const path = require('path');
const fs = require('fs');
const [serverDir, url, room, senderIdText, partFile, holdFile] = process.argv.slice(2);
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
let listed = false; // since the connection opened
let renamed = false;
socket.on('connect', () => {
  if (holdFile && fs.existsSync(holdFile)) {
    socket.disconnect();
    setTimeout(() => socket.connect(), 100);
    return;
  }
  joins += 1;
  listed = false;
  socket.emit('join', { room, senderId, clientId, nickname: 'Band' });
});
socket.on('peer_list', (members) => {
  const named = Array.isArray(members) && members.some((m) => m && Number(m.senderId) === senderId);
  if (named && !listed) {
    listed = true;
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
