// Web Audio and track files for the clip editor's preview tests.

/** A Web Audio stand-in: records which track started where and what its gain is. */
export class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  currentTime = 0;
  state = 'running';
  destination = {};
  started: [number, number][] = [];
  gains: { gain: { value: number } }[] = [];
  closed = false;
  constructor() {
    FakeAudioContext.made.push(this);
  }
  decodeAudioData(b: ArrayBuffer) {
    const bytes = new Uint8Array(b);
    if (bytes.length === 0) return Promise.reject(new Error('unreadable audio'));
    return Promise.resolve({ duration: 10, tag: bytes[0] });
  }
  createGain() {
    const g = { gain: { value: 1 }, connect: () => undefined, disconnect: () => undefined };
    this.gains.push(g);
    return g;
  }
  createBufferSource() {
    const started = this.started;
    const s = {
      buffer: null as { tag: number } | null,
      connect: () => undefined,
      disconnect: () => undefined,
      start: (_when: number, offset: number) => started.push([s.buffer!.tag, offset]),
      stop: () => undefined,
    };
    return s;
  }
  resume() {
    return Promise.resolve();
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}

/** Answers each track file with one byte: its stream number (empty for stream 0). */
export const trackFetch = (async (url: string) => {
  const stream = Number(decodeURIComponent(String(url)).match(/track(\d+)/)?.[1] ?? 0);
  return { ok: true, status: 200, headers: new Headers(), arrayBuffer: async () => new Uint8Array(stream ? [stream] : []).buffer };
}) as unknown as typeof fetch;
