// For tests: a `tav batch` session on a fresh instance root of its own, so
// tests read the texts the real command bridge and store produce. The
// program is named by the environment variable TAV_BIN (ctest sets it).
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

function tavProgram() {
  const program = process.env.TAV_BIN;
  if (!program || !fs.existsSync(program)) {
    throw new Error('TAV_BIN must name the built tav program (got ' + program + ')');
  }
  return program;
}

class BatchSession {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavext-pages-'));
    this.env = Object.assign({}, process.env, { TAVEXT_ROOT: this.root });
    this.child = spawn(tavProgram(), ['batch'], { env: this.env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.waiting = [];
    this.stderr = '';
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const next = this.waiting.shift();
      if (next) next.resolve(JSON.parse(line));
    });
    this.child.on('exit', (code) => {
      for (const w of this.waiting.splice(0)) w.reject(new Error('tav batch ended (' + code + '): ' + this.stderr));
    });
  }

  // One bridge command; resolves to its result list.
  send(command, ...params) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.child.stdin.write(JSON.stringify([command, ...params.map(String)]) + '\n');
    });
  }

  // The value text of a command that has one.
  async value(command, ...params) {
    const answer = await this.send(command, ...params);
    if (answer.length !== 2) throw new Error(command + ' answered ' + JSON.stringify(answer));
    return answer[1];
  }

  // Runs the tav program itself on this session's root.
  tav(...args) {
    return execFileSync(tavProgram(), args, { env: this.env, encoding: 'utf8' });
  }

  dataFile(name) {
    const found = [];
    const walk = (dir) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(full);
        else if (entry.name === name) found.push(full);
      }
    };
    walk(this.root);
    if (found.length !== 1) throw new Error('expected one ' + name + ' under ' + this.root);
    return found[0];
  }

  async close() {
    this.child.stdin.end();
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) resolve();
      else this.child.on('exit', resolve);
    });
    // The root's shared-memory objects (region and locks) carry the first
    // 16 hex digits of the SHA-256 of its canonical path.
    const suffix = '-r' + crypto.createHash('sha256').update(fs.realpathSync(this.root))
      .digest('hex').slice(0, 16);
    for (const name of fs.readdirSync('/dev/shm')) {
      if (name.endsWith(suffix)) fs.rmSync(path.join('/dev/shm', name), { force: true });
    }
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

module.exports = { BatchSession };
