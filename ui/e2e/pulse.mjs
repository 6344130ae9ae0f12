// A private PulseAudio daemon for browser tests: its own folder, a unix
// socket there and null sinks that tests plug in and unplug with pactl.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export class PulseServer {
  static async start() {
    const server = new PulseServer();
    await server.launch();
    return server;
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

  removeSink(module) {
    this.pactl("unload-module", String(module));
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      this.child.kill("SIGTERM");
      await this.ended;
    }
    rmSync(this.folder, { recursive: true, force: true });
  }
}
