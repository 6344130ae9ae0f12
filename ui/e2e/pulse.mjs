// A private PulseAudio daemon for browser tests: its own folder, a unix
// socket there, null sinks that tests plug in and unplug with pactl, and
// recordings of a sink's monitor.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createWriteStream, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export class PulseServer {
  /** A running server, with `setUp(server)` done (plugging in sinks); one whose set-up fails is stopped. */
  static async start(setUp = () => {}) {
    const server = new PulseServer();
    try {
      await server.launch();
      await setUp(server);
    } catch (error) {
      await server.stop();
      throw error;
    }
    return server;
  }

  /** A server with one sink `name`, the default. */
  static withDefaultSink(name, description, rate) {
    return PulseServer.start((server) => {
      server.addSink(name, description, rate);
      server.pactl("set-default-sink", name);
    });
  }

  /** A server whose default sink `name` is kept awake (see keepAwake) until the server stops. */
  static withAwakeSink(name, description, rate) {
    return PulseServer.start((server) => {
      server.addSink(name, description, rate);
      server.pactl("set-default-sink", name);
      server.awake = server.keepAwake(name, rate);
    });
  }

  constructor() {
    this.folder = mkdtempSync(join(tmpdir(), "chordova-e2e-pulse-"));
    this.address = `unix:${join(this.folder, "native")}`;
    mkdirSync(join(this.folder, "home"));
    mkdirSync(join(this.folder, "run"), { mode: 0o700 });
    writeFileSync(
      join(this.folder, "server.pa"),
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${join(this.folder, "native")}\n`,
    );
  }

  env() {
    const env = { ...process.env, HOME: join(this.folder, "home"), XDG_RUNTIME_DIR: join(this.folder, "run"), PULSE_SERVER: this.address };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    delete env.DISPLAY;
    return env;
  }

  pactl(...args) {
    return execFileSync("pactl", args, { env: this.env(), encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  }

  async launch() {
    const args = ["-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--realtime=no",
      "--high-priority=no", "--no-cpu-limit", "--log-target=stderr", "-F", join(this.folder, "server.pa")];
    this.child = spawn("pulseaudio", args, { env: this.env(), stdio: ["ignore", "ignore", "ignore"] });
    const ended = new Promise((resolve) => this.child.once("exit", resolve));
    this.ended = ended;
    // Ready once pactl gets an answer; at most 15 s.
    for (let tries = 0; tries < 300; tries++) {
      if (this.child.exitCode !== null) throw new Error("pulseaudio ended at start");
      try {
        this.pactl("info");
        return;
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    throw new Error("pulseaudio did not answer within 15 s");
  }

  /** Plugs in a null sink; answers its module index. */
  addSink(name, description, rate) {
    return this.pactl("load-module", "module-null-sink", `sink_name=${name}`, `rate=${rate}`, "channels=2",
      `sink_properties='device.description="${description}"'`);
  }

  /** Plugs in a microphone fed by a `PipeSource`. */
  addPipeSource(name, description, rate, channels) {
    return new PipeSource(this, name, description, rate, channels);
  }

  removeSink(module) {
    this.pactl("unload-module", String(module));
  }

  /** Records the monitor of sink `name` with parec, mono 32-bit float at `rate`, until stopped. */
  record(name, rate) {
    return new Recording(this, name, rate);
  }

  /**
   * Plays silence into sink `name` until killed: an idle null sink runs in
   * long blocks, and a silent stream keeps it in step. Answers the player.
   */
  keepAwake(name, rate) {
    return spawn("pacat", ["--playback", "--raw", `--device=${name}`, "--format=s16le", `--rate=${rate}`, "--channels=2",
      "--latency-msec=10", "/dev/zero"], { env: this.env(), stdio: "ignore" });
  }

  async stop() {
    this.awake?.kill("SIGKILL");
    if (this.child && this.child.exitCode === null) {
      this.child.kill("SIGTERM");
      await this.ended;
    }
    rmSync(this.folder, { recursive: true, force: true });
  }
}

// A microphone: a module-pipe-source that plays what sox makes, looped. The
// module reads as fast as it is written, so writing keeps to the clock.
export class PipeSource {
  constructor(server, name, description, rate, channels) {
    this.server = server;
    this.name = name;
    this.rate = rate;
    this.channels = channels;
    this.fifo = join(server.folder, `${name}.fifo`);
    this.module = server.pactl("load-module", "module-pipe-source", `source_name=${name}`, `file=${this.fifo}`,
      "format=float32le", `rate=${rate}`, `channels=${channels}`, `source_properties='device.description="${description}"'`);
    this.frameBytes = 4 * channels;
    this.sound = this.make("sine 440 vol 0");
    this.offset = 0;
    this.written = 0;
    this.start = performance.now();
    this.out = createWriteStream(this.fifo);
    this.out.on("error", () => {});
    this.timer = setInterval(() => this.feed(), 10);
  }

  /** Ten seconds of `synth` (sox's synth effect and what follows it), in the source's format. */
  make(synth) {
    const args = ["-q", "-n", "-t", "raw", "-e", "floating-point", "-b", "32", "-r", String(this.rate), "-c",
      String(this.channels), "-", "synth", "10", ...synth.split(" ")];
    return execFileSync("sox", args, { maxBuffer: 64 * 1024 * 1024 });
  }

  /** Plays `synth` from now on, looped: "sine 440 vol 0.3", "sine 440 vol 0.3 remix 0 1", ... */
  play(synth) {
    this.sound = this.make(synth);
    this.offset = 0;
  }

  silence() {
    this.play("sine 440 vol 0");
  }

  // Keeps 50 ms written ahead of the clock.
  feed() {
    const due = Math.floor(((performance.now() - this.start) / 1000 + 0.05) * this.rate);
    let frames = due - this.written;
    if (frames <= 0 || this.out.writableLength > 1 << 20) return;
    while (frames > 0) {
      const available = (this.sound.length - this.offset) / this.frameBytes;
      const n = Math.min(frames, available);
      this.out.write(this.sound.subarray(this.offset, this.offset + n * this.frameBytes));
      this.offset = (this.offset + n * this.frameBytes) % this.sound.length;
      frames -= n;
      this.written += n;
    }
  }

  /** Unplugs the source. */
  remove() {
    clearInterval(this.timer);
    this.server.pactl("unload-module", String(this.module));
    this.out.destroy();
  }

  stop() {
    clearInterval(this.timer);
    this.out.destroy();
  }
}

export class Recording {
  constructor(server, name, rate) {
    this.chunks = [];
    this.bytes = 0;
    this.rate = rate;
    this.parec = spawn("parec", [`--device=${name}.monitor`, "--raw", "--format=float32le", `--rate=${rate}`, "--channels=1",
      "--latency-msec=20"], { env: server.env(), stdio: ["ignore", "pipe", "ignore"] });
    this.parec.stdout.on("data", (d) => {
      this.chunks.push(d);
      this.bytes += d.length;
    });
  }

  stop() {
    this.parec.kill("SIGKILL");
  }

  /** The bytes recorded from byte `from` on, starting on a whole sample. */
  raw(from = 0) {
    return Buffer.concat(this.chunks).subarray(from - (from % 4));
  }

  /** The MIDI keys aubionotes hears in the recording from byte `from` on, in order. */
  notes(folder, from = 0) {
    const raw = join(folder, "notes.raw");
    const wav = join(folder, "notes.wav");
    writeFileSync(raw, this.raw(from));
    const sox = spawnSync("sox", ["-q", "-t", "raw", "-r", String(this.rate), "-e", "floating-point", "-b", "32", "-c", "1", raw, wav]);
    if (sox.status !== 0) throw new Error(`sox failed: ${sox.stderr}`);
    const run = spawnSync("aubionotes", ["-i", wav], { encoding: "utf8" });
    if (run.status !== 0) throw new Error(`aubionotes failed: ${run.stderr}`);
    return run.stdout.split("\n").map((line) => line.trim().split(/\s+/).map(Number)).filter((f) => f.length === 3 && f[0] > 0)
      .map(([midi]) => Math.round(midi));
  }

  /** The samples recorded from byte `from` on. */
  samples(from = 0) {
    const all = this.raw(from);
    return new Float32Array(all.buffer, all.byteOffset, Math.floor(all.length / 4));
  }
}

/** The largest magnitude among the samples. */
export const peak = (samples) => samples.reduce((m, s) => Math.max(m, Math.abs(s)), 0);
