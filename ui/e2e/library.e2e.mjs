// The library commands from the page's own bridge in Debian's Chromium,
// against the program started with --headless on a real library.sqlite in a
// temporary home.
//   CHORDOVA_E2E_PROGRAM=<chordova> CHORDOVA_TESTDATA_DIR=<testdata> node --test e2e/library.e2e.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { Program, answerOf, invokeOn, launchChromium, openBridgePage } from "./program.mjs";

const executable = process.env.CHORDOVA_E2E_PROGRAM;
const testdata = process.env.CHORDOVA_TESTDATA_DIR ?? "../../shared/testdata";
const canon = join(testdata, "guitarpro/guitarpro5/canon.gp5");
let program, home, browser, page;

const tabsFolder = () => join(program.dataFolder, "Tabs");

before(async () => {
  assert.ok(executable, "CHORDOVA_E2E_PROGRAM names the program to start");
  program = new Program(executable);
  home = program.home;
  await program.start();
  browser = await launchChromium();
  page = await openBridgePage(browser, program.address);
  // Count "library-changed" as the page receives it.
  await page.evaluate(async () => {
    window.__changes = 0;
    await window.chordovaBridge.listen("library-changed", () => {
      window.__changes += 1;
    });
  });
  await connect();
});

after(async () => {
  await browser?.close();
  await program?.remove();
});

const invoke = (command, args) => invokeOn(page, command, args);
const ok = (command, args) => answerOf(page, command, args);

const changes = () => page.evaluate(() => window.__changes);

// The changes the page has received, as counted by the tests so far.
let counted = 0;

// Makes a marker change until its event arrives: the events socket may still
// be connecting. Nothing else may be in flight.
async function connect() {
  for (;;) {
    const before = await changes();
    await ok("library_create_folder", { collection: "presets", name: "marker" });
    try {
      await page.waitForFunction((n) => window.__changes > n, before, { timeout: 10000 });
      counted = await changes();
      return;
    } catch {
      // The socket was not open yet when the marker was announced.
    }
  }
}

// Answers how many changes reached the page since the last count, `expected`
// of them awaited. Every change is announced before it is answered and events
// arrive in the order sent, so a marker made now is announced after them all:
// its event is awaited as well and not counted.
async function announcedSince(expected) {
  await ok("library_create_folder", { collection: "presets", name: "marker" });
  const want = counted + expected + 1;
  await page.waitForFunction((n) => window.__changes >= n, want, { timeout: 10000 }).catch(() => {});
  const now = await changes();
  const since = now - counted - 1;
  counted = now;
  return since;
}

function snapshot(name) {
  const path = join(home, name);
  execFileSync("sqlite3", [join(program.dataFolder, "library.sqlite"), `.backup '${path}'`]);
  return path;
}

test("a Guitar Pro file is read, imported under names that never clash and read back whole", async () => {
  const original = readFileSync(canon);
  const read = await ok("library_read_file", { path: canon });
  assert.deepEqual(Buffer.from(read.bytes), original);

  const names = [];
  for (let i = 0; i < 3; i++) {
    const tab = await ok("library_import_tab", { path: canon, title: "Canon", artist: "Pachelbel", folderId: null });
    names.push(tab.fileName);
    const back = await ok("library_read_tab", { id: tab.id });
    assert.deepEqual(Buffer.from(back.bytes), original);
  }
  assert.deepEqual(names, ["canon.gp5", "canon (2).gp5", "canon (3).gp5"]);
  assert.equal(await announcedSince(3), 3);
});

test("concurrent imports and a leftover file never share a name; each attempt is announced once", async () => {
  writeFileSync(join(tabsFolder(), "CANON.GP5"), "leftover");
  const outcomes = await page.evaluate(async (path) => {
    const attempts = [];
    for (let i = 0; i < 20; i++) {
      attempts.push(window.chordovaBridge.invoke("library_import_tab", { path, title: `Canon ${i}`, artist: "" }));
    }
    attempts.push(window.chordovaBridge.invoke("library_import_tab", { path, title: "   ", artist: "" }));
    attempts.push(window.chordovaBridge.invoke("library_import_tab", { path, artist: "" }));
    return Promise.all(attempts.map((p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }))));
  }, canon);
  const imported = outcomes.slice(0, 20);
  assert.ok(imported.every((o) => o.ok), JSON.stringify(imported.filter((o) => !o.ok)));
  const lower = imported.map((o) => o.v.fileName.toLowerCase());
  assert.equal(new Set(lower).size, 20);
  for (const name of ["canon.gp5", "canon (2).gp5", "canon (3).gp5"]) assert.ok(!lower.includes(name), name);
  assert.deepEqual(outcomes[20], { ok: false, v: "a name can't be blank" });
  assert.deepEqual(outcomes[21], { ok: false, v: "command library_import_tab missing required key title" });
  // 20 imports and the blank title; the argument error sends nothing.
  assert.equal(await announcedSince(21), 21);
  assert.equal(readFileSync(join(tabsFolder(), "CANON.GP5"), "utf8"), "leftover");
  const listed = await ok("library_tabs");
  assert.equal(listed.tabs.length, 23);
});

test("a pipe as import source is refused at once and the next command is served", async () => {
  const fifo = join(home, "pipe.gp5");
  execFileSync("mkfifo", [fifo]);
  const outcome = await invoke("library_import_tab", { path: fifo, title: "Pipe", artist: "" });
  assert.deepEqual(outcome, { ok: false, value: "library file: not a file" });
  assert.equal(await announcedSince(1), 1);
  assert.equal((await ok("library_tabs")).tabs.length, 23);
});

test("a chosen folder lists as the walk rules say and matches find", async () => {
  const root = join(home, "Music");
  const touch = (path) => {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), "x");
  };
  touch("Rock/Live/Song.GP5");
  touch("song.gp5");
  touch("notes.txt");
  touch(".hidden.gp5");
  touch(".git/x.gp5");
  touch("Album.gp5/Track.gp5");
  touch("outside/Far.gp5");
  symlinkSync(join(root, "song.gp5"), join(root, "link.gp5"));
  symlinkSync(join(root, "outside"), join(root, "linked"));
  const found = execFileSync(
    "find", [root, "-mindepth", "1", "-name", ".*", "-prune", "-o", "-type", "f", "-iname", "*.gp5", "-print"],
    { encoding: "utf8" },
  ).split("\n").filter(Boolean).sort();
  const listing = await ok("library_folder_files", { path: root, extensions: ["gp5"], limit: 500 });
  assert.equal(listing.kind, "files");
  assert.deepEqual(listing.files.map((f) => f.path).sort(), found);
  const song = listing.files.find((f) => f.path.endsWith("Song.GP5"));
  assert.deepEqual(song.parts, ["Rock", "Live", "Song.GP5"]);
  assert.deepEqual(await ok("library_folder_files", { path: root, extensions: ["gp5"], limit: found.length }), listing);
  assert.deepEqual(await ok("library_folder_files", { path: root, extensions: ["gp5"], limit: found.length - 1 }), {
    kind: "tooMany",
  });
  assert.deepEqual(
    await ok("library_path_kinds", { paths: [join(root, "song.gp5"), root, join(root, "none"), join(root, "linked")] }),
    ["file", "folder", "other", "folder"],
  );
});

test("bad values of every library command answer their text, announce as told and change nothing", async () => {
  const settings = {
    bpm: 100, beats: 4, accents: [true], subdivision: "none", sound: "click", rampOn: false,
    ramp: { start: 80, target: 120, increase: 4, every: 4 }, countIn: false,
  };
  const preset = await ok("library_save_preset", { name: "P", settings });
  const folder = await ok("library_create_folder", { collection: "tabs", name: "F" });
  const tab = (await ok("library_tabs")).tabs[0];
  const exercise = await ok("library_create_exercise", {
    fields: { name: "E", instructions: "", targetBpm: 90, content: { type: "custom" } },
  });
  const routine = await ok("library_create_routine", { name: "R", steps: [{ exerciseId: exercise.id, minutes: 5 }] });
  const progression = await ok("library_create_progression", {
    name: "P", chords: [{ chord: "C:major", start: 0, length: 480 }], bars: 1,
  });
  const tuning = await ok("library_create_tuning", {
    fields: { name: "Mine", instrument: "guitar", strings: [40, 45, 50], flats: false },
  });
  const args = (command, key, reason) => `invalid args \`${key}\` for command \`${command}\`: ${reason}`;
  const missing = (command, key) => `command ${command} missing required key ${key}`;
  const fk = "library database: FOREIGN KEY constraint failed";
  const x = "library_";
  // [command, arguments, answer (null: answers without failing), announced]
  const table = [
    ["presets", {}, null, false],
    ["save_preset", { name: " ", settings }, "a name can't be blank", true],
    ["update_preset", { id: preset.id, settings: { ...settings, ramp: null } },
      args(`${x}update_preset`, "settings", "invalid type: null, expected struct Ramp"), false],
    ["rename_preset", { id: preset.id }, missing(`${x}rename_preset`, "name"), false],
    ["set_preset_favorite", { id: preset.id, favorite: "yes" },
      args(`${x}set_preset_favorite`, "favorite", 'invalid type: string "yes", expected a boolean'), false],
    ["move_preset", { id: preset.id, folderId: "nowhere" }, fk, true],
    ["delete_preset", { id: 5 }, args(`${x}delete_preset`, "id", "invalid type: integer `5`, expected a string"), false],
    ["mark_preset_played", {}, missing(`${x}mark_preset_played`, "id"), false],
    ["create_folder", { collection: "songs", name: "x" },
      args(`${x}create_folder`, "collection", "unknown variant `songs`, expected one of `presets`, `tabs`, `exercises`"),
      false],
    ["rename_folder", { id: folder.id, name: 7 },
      args(`${x}rename_folder`, "name", "invalid type: integer `7`, expected a string"), false],
    ["delete_folder", { id: folder.id, items: [1] },
      args(`${x}delete_folder`, "items", "invalid type: integer `1`, expected a string"), false],
    ["take_opened_files", {}, null, false],
    ["tabs", {}, null, false],
    ["edit_tab", { id: tab.id, title: " ", artist: "" }, "a name can't be blank", true],
    ["move_tab", { id: tab.id, folderId: "nowhere" }, fk, true],
    ["delete_tab", {}, missing(`${x}delete_tab`, "id"), false],
    ["mark_tab_played", { id: null }, args(`${x}mark_tab_played`, "id", "invalid type: null, expected a string"), false],
    ["set_tab_shown_track", { id: tab.id, track: -1 },
      args(`${x}set_tab_shown_track`, "track", "invalid value: integer `-1`, expected u32"), false],
    ["set_tab_practice", {
      id: tab.id,
      practice: { speedPercent: 101, countIn: false, click: false, loopOn: false, trackVolumes: [], clickVolume: 100 },
    }, "practice settings out of range", true],
    ["set_tab_notes", { id: tab.id, notes: "n".repeat(10001) }, "notes can be up to 10000 characters long", true],
    ["set_tab_track_sound", { id: tab.id, sound: { track: 0, sound: "clean", program: 25 } },
      "a track's sound out of range", true],
    ["set_tab_retuning", { id: tab.id, retuning: { track: 0, strings: [40, 45, 50], capo: 13, shift: 0 } },
      "a tuning to play in out of range", true],
    ["set_tab_favorite", { id: tab.id }, missing(`${x}set_tab_favorite`, "favorite"), false],
    ["import_tab", { path: "/", title: "T", artist: "" }, "library file: not a file", true],
    ["read_tab", { id: "none" }, { missing: true, message: "library file: entity not found" }, false],
    ["read_exercise", { id: exercise.id }, { missing: true, message: "library file: entity not found" }, false],
    ["read_file", { path: home }, "it\u2019s a folder, not a file", false],
    ["folder_files", { path: join(home, "none"), extensions: ["gp5"], limit: 1 },
      `IO error for operation on ${join(home, "none")}: No such file or directory (os error 2)`, false],
    ["path_kinds", { paths: [1] }, args(`${x}path_kinds`, "paths", "invalid type: integer `1`, expected a string"), false],
    ["exercises", {}, null, false],
    ["create_exercise", { fields: { name: " ", instructions: "", targetBpm: 10, content: { type: "custom" } } },
      "a name can't be blank", true],
    ["update_exercise", {
      id: exercise.id,
      fields: { name: "E", instructions: "", targetBpm: 90, content: { type: "chordChange", chords: ["C:major"] } },
    }, "an exercise out of range", true],
    ["set_exercise_target", { id: exercise.id, targetBpm: 29 }, "an exercise out of range", true],
    ["set_exercise_retuning", { id: exercise.id, retuning: { track: 0, strings: [40, 45, 50], capo: 0, shift: 0 } },
      "a tuning to play in out of range", true],
    ["mark_exercise_played", { id: [] },
      args(`${x}mark_exercise_played`, "id", "invalid type: sequence, expected a string"), false],
    ["duplicate_exercise", { id: "none" }, { missing: true, message: "library file: entity not found" }, false],
    ["set_exercise_favorite", { id: exercise.id, favorite: 1 },
      args(`${x}set_exercise_favorite`, "favorite", "invalid type: integer `1`, expected a boolean"), false],
    ["move_exercise", { id: exercise.id, folderId: "nowhere" }, fk, true],
    ["delete_exercise", {}, missing(`${x}delete_exercise`, "id"), false],
    ["set_exercise_practice", { id: exercise.id, practice: { accents: [true] } }, "an exercise out of range", true],
    ["set_exercise_current_bpm", { id: exercise.id, bpm: 301 }, "an exercise out of range", true],
    ["exercise_progress", { id: false },
      args(`${x}exercise_progress`, "id", "invalid type: boolean `false`, expected a string"), false],
    ["progress_entries", {}, null, false],
    ["add_progress_entry", { id: exercise.id, bpm: 120.5, rating: "good", seconds: 1 },
      args(`${x}add_progress_entry`, "bpm", "invalid type: floating point `120.5`, expected u32"), false],
    ["log_practice", { played: { kind: "Exercise", id: exercise.id }, startedAt: 0, seconds: 5 },
      args(`${x}log_practice`, "played",
        "unknown variant `Exercise`, expected one of `exercise`, `tab`, `metronome`, `chords`, `scale`"), false],
    ["practice_logs", { from: "x" }, args(`${x}practice_logs`, "from", 'invalid type: string "x", expected i64'), false],
    ["clear_progress", { id: 1 }, args(`${x}clear_progress`, "id", "invalid type: integer `1`, expected a string"), false],
    ["routines", {}, null, false],
    ["create_routine", { name: "R", steps: [{ exerciseId: "none", minutes: 5 }] }, "a routine out of range", true],
    ["update_routine", { id: routine.id, name: " ", steps: [] }, "a name can't be blank", true],
    ["set_routine_step_minutes", { stepId: routine.steps[0].id, minutes: 61 }, "a routine out of range", true],
    ["duplicate_routine", { id: "none" }, "a routine out of range", true],
    ["set_routine_favorite", { id: routine.id, favorite: null },
      args(`${x}set_routine_favorite`, "favorite", "invalid type: null, expected a boolean"), false],
    ["mark_routine_run", {}, missing(`${x}mark_routine_run`, "id"), false],
    ["delete_routine", { id: {} }, args(`${x}delete_routine`, "id", "invalid type: map, expected a string"), false],
    ["progressions", {}, null, false],
    ["create_progression", { name: "P", chords: [{ chord: "C:major", start: 0, length: 240 }], bars: 1 },
      "a chord progression out of range", true],
    ["update_progression", { id: progression.id, name: "P", chords: progression.chords, bars: 0 },
      "a chord progression out of range", true],
    ["rename_progression", { id: progression.id }, missing(`${x}rename_progression`, "name"), false],
    ["delete_progression", { id: 3 },
      args(`${x}delete_progression`, "id", "invalid type: integer `3`, expected a string"), false],
    ["tunings", {}, null, false],
    ["create_tuning", { fields: { name: "x", instrument: "violin", strings: [40, 45, 50], flats: false } },
      "a tuning out of range", true],
    ["update_tuning", { id: tuning.id, fields: ["a", "guitar", [40, 45, 50], null] },
      args(`${x}update_tuning`, "fields", "invalid length 4, expected struct TuningFields with 5 elements"), false],
    ["delete_tuning", {}, missing(`${x}delete_tuning`, "id"), false],
  ];
  assert.equal(new Set(table.map(([name]) => name)).size, 64);

  assert.equal(await announcedSince(6), 6);
  const before = snapshot("before.sqlite");
  let announced = 0;
  for (const [name, args, answer, event] of table) {
    const outcome = await invoke(x + name, args);
    if (answer === null) {
      assert.ok(outcome.ok, `${name}: ${JSON.stringify(outcome.value)}`);
    } else {
      assert.deepEqual(outcome, { ok: false, value: answer }, name);
    }
    if (event) announced += 1;
  }
  const afterwards = snapshot("after.sqlite");
  assert.equal(execFileSync("sqldiff", [before, afterwards], { encoding: "utf8" }), "");
  assert.equal(await announcedSince(announced), announced);
});
