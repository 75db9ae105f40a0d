// Parses QuillMoth Perfetto documents with the pinned trace engine and
// checks that it sees every thread that holds complete ("X") slices, under
// its thread name and with all of its slices, and that each thread's slices
// nest or are disjoint. Times are compared in integer nanoseconds: the
// engine's own tree sums floats and misplaces slices that touch.
//
//   node check.mjs DOCUMENT.json[.gz] ...
import fs from 'node:fs';
import zlib from 'node:zlib';

// The engine expects a browser's DOMRect.
globalThis.DOMRect ??= class DOMRect {
  constructor(x = 0, y = 0, width = 0, height = 0) {
    Object.assign(this, {x, y, width, height, left: x, top: y, right: x + width, bottom: y + height});
  }
};

const TraceModel = await import('@paulirish/trace_engine');

function readDocument(path) {
  let bytes = fs.readFileSync(path);
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) bytes = zlib.gunzipSync(bytes);
  return JSON.parse(new TextDecoder('utf-8', {fatal: true}).decode(bytes));
}

const ns = value => Math.round(value * 1000);

function checkNesting(slices, where) {
  const ordered = slices.map(e => ({start: ns(e.ts), end: ns(e.ts) + ns(e.dur), name: e.name}))
                      .sort((a, b) => a.start - b.start || b.end - a.end);
  const open = [];
  for (const slice of ordered) {
    while (open.length && open.at(-1).end <= slice.start) open.pop();
    const parent = open.at(-1);
    if (parent && slice.end > parent.end) {
      throw new Error(`${where}: "${slice.name}" [${slice.start}, ${slice.end}) overlaps "${parent.name}" ` +
                      `[${parent.start}, ${parent.end}) without nesting`);
    }
    open.push(slice);
  }
}

async function checkDocument(path) {
  const document = readDocument(path);
  const events = document.traceEvents;
  const names = new Map();
  const slices = new Map();
  for (const e of events) {
    const thread = `${e.pid}/${e.tid}`;
    if (e.ph === 'M' && e.name === 'thread_name') names.set(thread, e.args.name);
    if (e.ph === 'X') {
      if (!slices.has(thread)) slices.set(thread, []);
      slices.get(thread).push(e);
    }
  }
  const model = TraceModel.TraceModel.Model.createWithAllHandlers();
  await model.parse(events);
  const processes = model.parsedTrace().data.Renderer.processes;
  let count = 0;
  for (const [thread, list] of slices) {
    const [pid, tid] = thread.split('/').map(Number);
    const seen = processes.get(pid)?.threads.get(tid);
    if (!seen) throw new Error(`${path}: the engine has no thread ${thread}`);
    if (seen.name !== names.get(thread)) {
      throw new Error(`${path}: thread ${thread} is named ${seen.name}, not ${names.get(thread)}`);
    }
    const entries = seen.entries.filter(e => e.ph === 'X').length;
    if (entries !== list.length) {
      throw new Error(`${path}: thread ${thread} has ${entries} entries in the engine, ${list.length} in the document`);
    }
    checkNesting(list, `${path} thread ${thread}`);
    count += list.length;
  }
  console.log(`${path}: ${slices.size} threads, ${count} slices`);
}

for (const path of process.argv.slice(2)) await checkDocument(path);
