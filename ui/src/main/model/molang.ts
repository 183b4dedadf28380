// A Molang evaluator: expressions are parsed once into closures (no eval, which the page
// policy forbids) and run against a context of variables, queries and a random source.

export interface MolangContext {
  /** `variable.` / `v.` values; assignments write here. */
  variables: Record<string, number>;
  /** `query.` / `q.` values. */
  queries: Record<string, number>;
  /** A source of numbers in [0, 1); seeded in tests. */
  random: () => number;
}

type Scope = { ctx: MolangContext; temps: Record<string, number>; returned: boolean; value: number };
type Node = (s: Scope) => number;

const DEG = Math.PI / 180;
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

const MATH: Record<string, (s: Scope, a: number[]) => number> = {
  abs: (_, a) => Math.abs(a[0]),
  acos: (_, a) => Math.acos(a[0]) / DEG,
  asin: (_, a) => Math.asin(a[0]) / DEG,
  atan: (_, a) => Math.atan(a[0]) / DEG,
  atan2: (_, a) => Math.atan2(a[0], a[1]) / DEG,
  ceil: (_, a) => Math.ceil(a[0]),
  clamp: (_, a) => Math.min(Math.max(a[0], a[1]), a[2]),
  cos: (_, a) => Math.cos(a[0] * DEG),
  die_roll: (s, a) => {
    let sum = 0;
    for (let i = 0; i < Math.min(Math.max(0, Math.floor(a[0])), 1000); i++) sum += a[1] + s.ctx.random() * (a[2] - a[1]);
    return sum;
  },
  die_roll_integer: (s, a) => {
    let sum = 0;
    const lo = Math.round(a[1]);
    const hi = Math.round(a[2]);
    for (let i = 0; i < Math.min(Math.max(0, Math.floor(a[0])), 1000); i++) sum += lo + Math.floor(s.ctx.random() * (hi - lo + 1));
    return sum;
  },
  exp: (_, a) => Math.exp(a[0]),
  floor: (_, a) => Math.floor(a[0]),
  hermite_blend: (_, a) => 3 * a[0] ** 2 - 2 * a[0] ** 3,
  lerp: (_, a) => a[0] + (a[1] - a[0]) * a[2],
  lerprotate: (_, a) => {
    const wrap = (x: number) => ((((x + 180) % 360) + 360) % 360) - 180;
    return a[0] + wrap(a[1] - a[0]) * a[2];
  },
  ln: (_, a) => Math.log(a[0]),
  max: (_, a) => Math.max(a[0], a[1]),
  min: (_, a) => Math.min(a[0], a[1]),
  mod: (_, a) => a[0] % a[1],
  pow: (_, a) => Math.pow(a[0], a[1]),
  random: (s, a) => a[0] + s.ctx.random() * (a[1] - a[0]),
  random_integer: (s, a) => {
    const lo = Math.round(a[0]);
    return lo + Math.floor(s.ctx.random() * (Math.round(a[1]) - lo + 1));
  },
  round: (_, a) => Math.round(a[0]),
  sin: (_, a) => Math.sin(a[0] * DEG),
  sqrt: (_, a) => Math.sqrt(a[0]),
  trunc: (_, a) => Math.trunc(a[0]),
};

type Token = { kind: 'num'; value: number } | { kind: 'name'; value: string } | { kind: 'op'; value: string } | { kind: 'str' };

const OPS = ['&&', '||', '==', '!=', '<=', '>=', '??', '->', '<', '>', '+', '-', '*', '/', '!', '?', ':', '(', ')', ',', '=', ';', '{', '}', '[', ']'];

function tokenize(text: string): Token[] {
  const out: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/\s/.test(c)) {
      i++;
      continue;
    }
    const number = /^(\d+\.?\d*|\.\d+)f?/.exec(text.slice(i));
    if (number) {
      out.push({ kind: 'num', value: parseFloat(number[1]) });
      i += number[0].length;
      continue;
    }
    const name = /^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*/.exec(text.slice(i));
    if (name) {
      out.push({ kind: 'name', value: name[0].toLowerCase() });
      i += name[0].length;
      continue;
    }
    if (c === "'") {
      const end = text.indexOf("'", i + 1);
      if (end < 0) throw new Error('Molang: unterminated string');
      out.push({ kind: 'str' });
      i = end + 1;
      continue;
    }
    const op = OPS.find((o) => text.startsWith(o, i));
    if (!op) throw new Error(`Molang: unexpected "${c}"`);
    out.push({ kind: 'op', value: op });
    i += op.length;
  }
  return out;
}

/** The canonical long form of a name: "v." → "variable.", "t." → "temp.", "q." → "query.". */
function canonical(name: string): string {
  const [head, ...rest] = name.split('.');
  const long = { v: 'variable', t: 'temp', q: 'query', c: 'context' }[head] ?? head;
  return [long, ...rest].join('.');
}

class Parser {
  private pos = 0;
  constructor(private readonly tokens: Token[]) {}

  private peek(value?: string) {
    const t = this.tokens[this.pos];
    return value === undefined ? t : t?.kind === 'op' && t.value === value;
  }
  private take(value: string) {
    if (!this.peek(value)) throw new Error(`Molang: expected "${value}"`);
    this.pos++;
  }

  program(): Node {
    const statements: Node[] = [];
    let multi = false;
    while (this.pos < this.tokens.length) {
      if (this.peek(';')) {
        this.pos++;
        multi = true;
        continue;
      }
      statements.push(this.statement());
    }
    if (statements.length === 0) return () => 0;
    if (!multi && statements.length === 1) return statements[0];
    return (s) => {
      for (const st of statements) {
        st(s);
        if (s.returned) return s.value;
      }
      return 0;
    };
  }

  private statement(): Node {
    const t = this.peek() as Token;
    if (t.kind === 'name' && t.value === 'return') {
      this.pos++;
      const e = this.expression();
      return (s) => {
        s.value = e(s);
        s.returned = true;
        return s.value;
      };
    }
    const e = this.expression();
    if (this.peek('=')) {
      if (t.kind !== 'name') throw new Error('Molang: assignment to a non-variable');
      this.pos++;
      const value = this.expression();
      const [scope, ...rest] = canonical(t.value).split('.');
      const key = rest.join('.');
      if (scope === 'temp') return (s) => (s.temps[key] = value(s));
      if (scope === 'variable') return (s) => (s.ctx.variables[key] = value(s));
      throw new Error(`Molang: cannot assign ${t.value}`);
    }
    return e;
  }

  expression(): Node {
    const cond = this.binary(0);
    if (this.peek('?')) {
      this.pos++;
      const then = this.expression();
      if (this.peek(':')) {
        this.pos++;
        const other = this.expression();
        return (s) => (cond(s) !== 0 ? then(s) : other(s));
      }
      return (s) => (cond(s) !== 0 ? then(s) : 0);
    }
    return cond;
  }

  private static LEVELS: string[][] = [['??'], ['||'], ['&&'], ['==', '!='], ['<', '<=', '>', '>='], ['+', '-'], ['*', '/']];

  private binary(level: number): Node {
    if (level >= Parser.LEVELS.length) return this.unary();
    let left = this.binary(level + 1);
    for (;;) {
      const t = this.peek() as Token | undefined;
      if (!t || t.kind !== 'op' || !Parser.LEVELS[level].includes(t.value)) return left;
      this.pos++;
      const right = this.binary(level + 1);
      const l = left;
      switch (t.value) {
        case '??': left = (s) => l(s) || right(s); break;
        case '||': left = (s) => (l(s) !== 0 || right(s) !== 0 ? 1 : 0); break;
        case '&&': left = (s) => (l(s) !== 0 && right(s) !== 0 ? 1 : 0); break;
        case '==': left = (s) => (l(s) === right(s) ? 1 : 0); break;
        case '!=': left = (s) => (l(s) !== right(s) ? 1 : 0); break;
        case '<': left = (s) => (l(s) < right(s) ? 1 : 0); break;
        case '<=': left = (s) => (l(s) <= right(s) ? 1 : 0); break;
        case '>': left = (s) => (l(s) > right(s) ? 1 : 0); break;
        case '>=': left = (s) => (l(s) >= right(s) ? 1 : 0); break;
        case '+': left = (s) => l(s) + right(s); break;
        case '-': left = (s) => l(s) - right(s); break;
        case '*': left = (s) => l(s) * right(s); break;
        default: left = (s) => { const d = right(s); return d === 0 ? 0 : l(s) / d; };
      }
    }
  }

  private unary(): Node {
    if (this.peek('-')) {
      this.pos++;
      const e = this.unary();
      return (s) => -e(s);
    }
    if (this.peek('!')) {
      this.pos++;
      const e = this.unary();
      return (s) => (e(s) === 0 ? 1 : 0);
    }
    return this.primary();
  }

  private primary(): Node {
    const t = this.tokens[this.pos++];
    if (!t) throw new Error('Molang: unexpected end');
    if (t.kind === 'num') return () => t.value;
    if (t.kind === 'str') return () => 0;
    if (t.kind === 'op' && t.value === '(') {
      const e = this.expression();
      this.take(')');
      return e;
    }
    if (t.kind === 'op' && t.value === '{') {
      const body: Node[] = [];
      while (!this.peek('}')) {
        if (this.peek(';')) this.pos++;
        else body.push(this.statement());
        if (this.pos >= this.tokens.length) throw new Error('Molang: unclosed "{"');
      }
      this.pos++;
      return (s) => {
        for (const st of body) {
          st(s);
          if (s.returned) break;
        }
        return 0;
      };
    }
    if (t.kind !== 'name') throw new Error(`Molang: unexpected "${t.value}"`);
    const name = canonical(t.value);
    if (name === 'true') return () => 1;
    if (name === 'false') return () => 0;
    if (name === 'math.pi') return () => Math.PI;
    const args: Node[] = [];
    if (this.peek('(')) {
      this.pos++;
      while (!this.peek(')')) {
        args.push(this.expression());
        if (this.peek(',')) this.pos++;
        else if (!this.peek(')')) throw new Error('Molang: expected "," or ")"');
      }
      this.pos++;
    }
    const [scope, ...rest] = name.split('.');
    const key = rest.join('.');
    if (scope === 'math') {
      const fn = MATH[key];
      if (!fn) throw new Error(`Molang: unknown function math.${key}`);
      return (s) => fn(s, args.map((a) => a(s)));
    }
    if (scope === 'variable') return (s) => num(s.ctx.variables[key]);
    if (scope === 'temp') return (s) => num(s.temps[key]);
    if (scope === 'query') return (s) => num(s.ctx.queries[key]);
    if (scope === 'context') return () => 0;
    throw new Error(`Molang: unknown name ${t.value}`);
  }
}

const compiled = new Map<string, Node>();

/** Parses a Molang text into a function of a context; a text that does not parse throws. */
export function compileMolang(text: string): (ctx: MolangContext) => number {
  let node = compiled.get(text);
  if (!node) {
    const tokens = tokenize(text);
    node = new Parser(tokens).program();
    if (compiled.size > 2000) compiled.clear();
    compiled.set(text, node);
  }
  const run = node;
  return (ctx) => {
    const v = run({ ctx, temps: {}, returned: false, value: 0 });
    return Number.isFinite(v) ? v : 0;
  };
}

/** A number as written, or a Molang text evaluated in the context. */
export function molangValue(value: unknown, ctx: MolangContext): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return compileMolang(value)(ctx);
  return 0;
}

/** A small seeded generator (mulberry32), so tests can fix the dice. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const newMolangContext = (random: () => number = Math.random): MolangContext => ({ variables: {}, queries: {}, random });
