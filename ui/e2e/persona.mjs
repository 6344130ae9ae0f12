// The program run as the player "janedoe" (Jane Q Doe), HOME in a folder of
// that name, so a test can look for those words in what leaves the machine.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Program } from "./program.mjs";

/** `root/launch.sh` starts the program; `env` carries what the test adds (CHORDOVA_REAL, servers, CA). */
export function janesProgram(root, name, env) {
  const home = join(root, name, "janedoe");
  mkdirSync(join(home, "run"), { recursive: true, mode: 0o700 });
  const uid = process.getuid(), gid = process.getgid();
  writeFileSync(join(root, name, "passwd"), `janedoe:x:${uid}:${gid}:Jane Q Doe,,,:${home}:/bin/sh\n`);
  writeFileSync(join(root, name, "group"), `janedoe:x:${gid}:\n`);
  const program = new Program(join(root, "launch.sh"), {
    ...env,
    LD_PRELOAD: "libnss_wrapper.so",
    NSS_WRAPPER_PASSWD: join(root, name, "passwd"),
    NSS_WRAPPER_GROUP: join(root, name, "group"),
    USER: "janedoe",
  });
  rmSync(program.home, { recursive: true, force: true });
  program.home = home;
  return program;
}
