import { describe, expect, it } from "vitest";
import { planFolder, uploadFiles, uploadFolder, type PickedFile, type SendFile } from "./file_upload";

const GP = ["gp3", "gp4", "gp5", "gpx", "gp"];

const picked = (relativePath: string, text = relativePath): PickedFile => ({
  file: new Blob([text]),
  name: relativePath.split("/").pop()!,
  relativePath: relativePath.includes("/") ? relativePath : "",
});

/** A host that keeps what it is sent and answers as the headless host does. */
function fakeHost(refuse: (query: URLSearchParams) => string | null = () => null) {
  const sent: { query: string; text: string }[] = [];
  let batches = 0;
  const send: SendFile = async (query, body) => {
    sent.push({ query, text: await body.text() });
    const params = new URLSearchParams(query);
    const refusal = refuse(params);
    if (refusal) return new Response(JSON.stringify(refusal), { status: 400 });
    const batch = params.get("batch") ?? `b${(batches += 1)}`;
    const root = `/up/${batch}`;
    const where = [root, params.get("folder"), params.get("name")].filter((p) => p).join("/");
    return new Response(JSON.stringify({ path: where, batch, root }), { status: 200 });
  };
  return { send, sent };
}

describe("uploading chosen files", () => {
  it("sends each file in a batch of its own, names spelt so the host reads them back", async () => {
    const host = fakeHost();
    const chosen = await uploadFiles(host.send, [picked("Canon in D.gp5", "a"), picked("Canon in D.gp5", "b"), picked("R&B + 1.gp5")]);
    expect(chosen).toEqual({ paths: ["/up/b1/Canon in D.gp5", "/up/b2/Canon in D.gp5", "/up/b3/R&B + 1.gp5"], refused: [] });
    expect(host.sent.map((s) => s.query)).toEqual(["name=Canon%20in%20D.gp5", "name=Canon%20in%20D.gp5", "name=R%26B%20%2B%201.gp5"]);
    expect(host.sent.map((s) => s.text)).toEqual(["a", "b", "R&B + 1.gp5"]);
  });

  it("tells a file the host refused with its answer and still sends the others", async () => {
    const host = fakeHost((q) => (q.get("name") === "Big.gp5" ? "the request body is too large" : null));
    const chosen = await uploadFiles(host.send, [picked("Big.gp5"), picked("Small.gp5")]);
    expect(chosen).toEqual({ paths: ["/up/b1/Small.gp5"], refused: [{ name: "Big.gp5", reason: "the request body is too large" }] });
  });

  it("tells a failed request by its error", async () => {
    const send: SendFile = () => Promise.reject(new TypeError("Failed to fetch"));
    expect(await uploadFiles(send, [picked("a.gp5")])).toEqual({ paths: [], refused: [{ name: "a.gp5", reason: "Failed to fetch" }] });
  });
});

describe("uploading a chosen folder", () => {
  it("keeps the Guitar Pro files of the folder with their subfolders", () => {
    const plan = planFolder([picked("Album/a.gp5"), picked("Album/notes.txt"), picked("Album/Disc 2/b.GPX"), picked("Other/c.gp5")], GP);
    expect(plan?.top).toBe("Album");
    expect(plan?.files.map((f) => [f.folder, f.picked.name])).toEqual([
      ["Album", "a.gp5"],
      ["Album/Disc 2", "b.GPX"],
    ]);
    expect(planFolder([picked("loose.gp5")], GP)).toBeNull();
  });

  it("sends the files into one batch and answers the folder's path there", async () => {
    const host = fakeHost((q) => (q.get("name") === "bad.gp5" ? "no room" : null));
    const plan = planFolder([picked("Album/bad.gp5"), picked("Album/a.gp5"), picked("Album/Disc 2/b.gp5")], GP)!;
    const chosen = await uploadFolder(host.send, plan);
    expect(chosen).toEqual({ paths: ["/up/b1/Album"], refused: [{ name: "bad.gp5", reason: "no room" }] });
    expect(host.sent.map((s) => s.query)).toEqual([
      "name=bad.gp5&folder=Album",
      "name=a.gp5&folder=Album",
      "name=b.gp5&folder=Album%2FDisc%202&batch=b1",
    ]);
  });

  it("makes a folder without usable files on the host, so the import can say it is empty", async () => {
    const host = fakeHost();
    const chosen = await uploadFolder(host.send, planFolder([picked("Empty/notes.txt")], GP)!);
    expect(chosen).toEqual({ paths: ["/up/b1/Empty"], refused: [] });
    expect(host.sent).toEqual([{ query: "folder=Empty", text: "" }]);
  });
});
