// A small Marionette client: what reaches Firefox's privileged side, which
// WebDriver BiDi does not show (extension pages and their background).
//
// Frames are "<length>:<json>"; a command is [0, id, name, params] and its
// answer [1, id, error, result]. Firefox started with --marionette and the
// pref marionette.port = 0 writes the port it chose into the profile's
// MarionetteActivePort file.
'use strict';

const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

class MarionetteClient {
  static async connect(profileDir, waitMs = 30000) {
    const portFile = path.join(profileDir, 'MarionetteActivePort');
    const end = Date.now() + waitMs;
    let port = 0;
    while (!(port > 0)) {
      try {
        port = Number(fs.readFileSync(portFile, 'utf8').trim());
      } catch (e) { /* not written yet */ }
      if (port > 0) break;
      if (Date.now() > end) throw new Error('Firefox wrote no Marionette port into ' + portFile);
      await new Promise((r) => setTimeout(r, 100));
    }
    const client = new MarionetteClient();
    await client.open(port);
    return client;
  }

  open(port) {
    this.nextId = 1;
    this.waiting = new Map();
    this.buffer = Buffer.alloc(0);
    this.greeted = null;
    return new Promise((resolve, reject) => {
      this.greeted = resolve;
      this.socket = net.connect(port, '127.0.0.1');
      this.socket.on('error', reject);
      this.socket.on('data', (chunk) => this.take(chunk));
    });
  }

  take(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const colon = this.buffer.indexOf(':');
      if (colon < 0) return;
      const length = Number(this.buffer.subarray(0, colon).toString('ascii'));
      if (this.buffer.length < colon + 1 + length) return;
      const message = JSON.parse(this.buffer.subarray(colon + 1, colon + 1 + length).toString('utf8'));
      this.buffer = this.buffer.subarray(colon + 1 + length);
      if (!Array.isArray(message)) {
        if (this.greeted) this.greeted(message);
        this.greeted = null;
        continue;
      }
      const [, id, error, result] = message;
      const entry = this.waiting.get(id);
      if (!entry) continue;
      this.waiting.delete(id);
      if (error) entry.reject(new Error(error.error + ': ' + error.message));
      else entry.resolve(result);
    }
  }

  send(name, params = {}) {
    const id = this.nextId++;
    const text = JSON.stringify([0, id, name, params]);
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.socket.write(Buffer.byteLength(text) + ':' + text);
    });
  }

  // Runs an async script (it ends by calling its last argument); its value.
  async run(script, args = []) {
    const result = await this.send('WebDriver:ExecuteAsyncScript', { script, args });
    return result && Object.prototype.hasOwnProperty.call(result, 'value') ? result.value : result;
  }

  close() {
    if (this.socket) this.socket.destroy();
    this.socket = null;
  }
}

module.exports = { MarionetteClient };
