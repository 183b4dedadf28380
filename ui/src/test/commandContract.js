// The command contract check of the UI's test bridges: a page call is held against the table of
// each command's argument keys and the shapes its handler reads them as
// (commandContract.json, generated from the handlers' sources by the C++ build's
// tdx_command_contract; the test command-contract fails when it is not the current one). A call
// the launcher's handler would refuse is refused here too, so every page test also checks that
// the page and the handler agree.
//
// contractViolation is self-contained (no imports, no outer names): the page tests in chromium
// (e2e/run.mjs) put its source text into the page beside the table.

/**
 * What the launcher would refuse in this call, or null when its handler reads it.
 * @param {{commands: Record<string, {args: Record<string, {required: boolean, shape: object}>}>, unimplemented: string[]}} table
 * @param {string} cmd
 * @param {unknown} args
 * @returns {string | null}
 */
export function contractViolation(table, cmd, args) {
  // The shell's own operations are not command handlers.
  if (cmd.startsWith('plugin:')) return null;
  const spec = table.commands[cmd];
  if (!spec) {
    if (table.unimplemented.includes(cmd)) return `the launcher has no handler for ${cmd} (it answers "not implemented yet")`;
    return `${cmd} is not a command of the launcher`;
  }
  // What the handler receives: the call as JSON text carries it (undefined members vanish,
  // NaN becomes null).
  let sent;
  try {
    sent = args === undefined ? {} : JSON.parse(JSON.stringify(args));
  } catch (e) {
    return `the arguments of ${cmd} cannot be sent as JSON: ${e}`;
  }
  const describe = (v) => {
    if (v === null) return 'null';
    if (Array.isArray(v)) return 'an array';
    if (typeof v === 'string') return `the string ${JSON.stringify(v.length > 60 ? v.slice(0, 60) + '…' : v)}`;
    if (typeof v === 'number') return Number.isInteger(v) ? `the integer ${v}` : `the number ${v}`;
    if (typeof v === 'boolean') return `the boolean ${v}`;
    return 'an object';
  };
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  // The first place in v that the shape does not accept, as "path: what".
  const check = (shape, v, path) => {
    const wrong = (expected) => `${path}: ${describe(v)} where the handler reads ${expected}`;
    switch (shape.t) {
      case 'json':
      case 'custom':
        return null;
      case 'bool':
        return typeof v === 'boolean' ? null : wrong('a boolean');
      case 'string':
      case 'path':
        return typeof v === 'string' ? null : wrong('a string');
      // The check is of keys and JSON types: the page tests name their profiles and packs by
      // short ids, so the form of a UUID or a date is left to the handlers' own tests.
      case 'uuid':
      case 'instant':
        return typeof v === 'string' ? null : wrong(shape.t === 'uuid' ? 'a UUID string' : 'an RFC 3339 date and time string');
      case 'f64':
        return typeof v === 'number' ? null : wrong('a number');
      case 'int':
        if (typeof v !== 'number' || !Number.isInteger(v)) return wrong(`an integer (${shape.int})`);
        return v >= shape.min && v <= shape.max ? null : wrong(`an integer in ${shape.min}..${shape.max} (${shape.int})`);
      case 'enum': {
        const names = shape.values.map((n) => `"${n}"`).join(', ');
        if (typeof v === 'string') return shape.values.includes(v) ? null : wrong(`one of ${names}`);
        if (isObject(v)) {
          const keys = Object.keys(v);
          if (keys.length === 1 && shape.values.includes(keys[0]) && v[keys[0]] === null) return null;
        }
        return wrong(`one of ${names}`);
      }
      case 'optional':
        return v === null ? null : check(shape.of, v, path);
      case 'array':
        if (!Array.isArray(v)) return wrong('an array');
        for (let i = 0; i < v.length; i++) {
          const bad = check(shape.of, v[i], `${path}[${i}]`);
          if (bad) return bad;
        }
        return null;
      case 'map':
        if (!isObject(v)) return wrong('an object');
        for (const [k, x] of Object.entries(v)) {
          const bad = check(shape.of, x, `${path}.${k}`);
          if (bad) return bad;
        }
        return null;
      case 'record': {
        const fields = Object.entries(shape.fields);
        const field = (f, x, p) => (x === null && f.null ? null : check(f.shape, x, p));
        if (Array.isArray(v)) {
          // A record may come as its field values in order.
          if (v.length > fields.length) return wrong(`${shape.name} as at most ${fields.length} values`);
          for (let i = 0; i < fields.length; i++) {
            const [key, f] = fields[i];
            if (i >= v.length) {
              if (f.required) return `${path}: ${shape.name} given as ${v.length} values lacks ${key}`;
              continue;
            }
            const bad = field(f, v[i], `${path}[${i}]`);
            if (bad) return bad;
          }
          return null;
        }
        if (!isObject(v)) return wrong(`${shape.name} (an object)`);
        for (const [key, f] of fields) {
          if (!(key in v)) {
            if (f.required) return `${path}.${key}: missing, and ${shape.name} needs it`;
            continue;
          }
          const bad = field(f, v[key], `${path}.${key}`);
          if (bad) return bad;
        }
        return null;
      }
      default:
        return `${path}: the contract has a shape this check does not know (${shape.t})`;
    }
  };
  if (!isObject(sent)) return `${cmd} takes an object of arguments, not ${describe(sent)}`;
  for (const key of Object.keys(sent))
    if (!(key in spec.args)) return `${cmd}: the handler does not read \`${key}\` (it reads ${Object.keys(spec.args).map((k) => `\`${k}\``).join(', ') || 'no argument'})`;
  for (const [key, a] of Object.entries(spec.args)) {
    if (!(key in sent)) {
      if (a.required) return `${cmd}: missing required key \`${key}\``;
      continue;
    }
    // An optional key may be null (none); a required one is read as the value it is.
    if (!a.required && sent[key] === null) continue;
    const bad = check(a.shape, sent[key], `${cmd} \`${key}\``);
    if (bad) return bad;
  }
  return null;
}
