// The file choice of the export dialog: a profile's folder tree, the nodes checked in it, and
// the rules that pre-select and cascade. Plain data and loops only (the bench loads this file
// on its own).
//
// The tree is numbered once in walk order, so that everything below a node is the run of
// numbers from the node to its `end`; a choice is one byte per node. Checking a folder, "Select
// All" and the pre-selection then fill runs instead of visiting nodes one by one.

export interface FileTreeNode {
  path: string;
  name: string;
  is_dir: boolean;
  children?: FileTreeNode[] | null;
}

export interface IndexedTree {
  root: FileTreeNode;
  /** The nodes in walk order; 0 is the root. */
  nodes: FileTreeNode[];
  /** One past the last node below each node. */
  end: Int32Array;
  /** Each node's parent (the root's is -1). */
  parent: Int32Array;
  depth: Uint16Array;
}

/** One byte per node of an `IndexedTree`: 1 when checked. */
export type Selection = Uint8Array;

/** Any part of a path below the profile folder that marks it as worth carrying by default. */
export const PRESELECTED_WORDS = ['resourcepacks', 'shaderpacks', 'options.txt', 'TandelClientLauncher', 'config', 'custom_mods', 'mods'];

const kids = (n: FileTreeNode): FileTreeNode[] => (Array.isArray(n.children) ? n.children : []);

export function indexTree(root: FileTreeNode): IndexedTree {
  // Counted first, so that the numbers go straight into arrays of their final size.
  let count = 0;
  const countBelow = (n: FileTreeNode) => {
    count++;
    const c = kids(n);
    for (let i = 0; i < c.length; i++) countBelow(c[i]);
  };
  countBelow(root);
  const nodes = new Array<FileTreeNode>(count);
  const parent = new Int32Array(count);
  const depth = new Uint16Array(count);
  const end = new Int32Array(count);
  let next = 0;
  const visit = (n: FileTreeNode, p: number, d: number) => {
    const me = next++;
    nodes[me] = n;
    parent[me] = p;
    depth[me] = d;
    const c = kids(n);
    for (let i = 0; i < c.length; i++) visit(c[i], me, d + 1);
    end[me] = next;
  };
  visit(root, -1, 0);
  return { root, nodes, end, parent, depth };
}

// One pattern of all the words: one scan of a name instead of one per word.
const MARKED = new RegExp(PRESELECTED_WORDS.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|'));
const marked = (name: string) => MARKED.test(name);

/**
 * The choice when the tree arrives: every node whose path below the profile folder holds one
 * of the words, a folder with all it holds (which is then not looked into). No word holds a
 * "/", so below an unmarked folder a path holds a word exactly when the node's own name does;
 * and the folder the profile lives in (a launcher folder under ".config", a profile called
 * "mods") never marks anything.
 */
export function preselect(t: IndexedTree): Selection {
  const sel = new Uint8Array(t.nodes.length);
  let i = 1;
  while (i < t.nodes.length) {
    if (marked(t.nodes[i].name)) {
      sel.fill(1, i, t.end[i]);
      i = t.end[i];
    } else i++;
  }
  return sel;
}

/** Every node below the root. */
export function selectAll(t: IndexedTree): Selection {
  const sel = new Uint8Array(t.nodes.length);
  sel.fill(1, 1);
  return sel;
}

/**
 * Checks or unchecks a node with everything below it. Unchecking also unchecks the folders
 * above it: a checked folder carries all its files, so it must not stay checked around a file
 * the user left out.
 */
export function toggle(t: IndexedTree, sel: Selection, i: number): Selection {
  const next = sel.slice();
  if (!sel[i]) {
    next.fill(1, i, t.end[i]);
    return next;
  }
  next.fill(0, i, t.end[i]);
  for (let p = t.parent[i]; p > 0; p = t.parent[p]) next[p] = 0;
  return next;
}

/** The checked paths in tree order (folders before what they hold). */
export function selectedPaths(t: IndexedTree, sel: Selection): string[] {
  const out: string[] = [];
  for (let i = 1; i < sel.length; i++) if (sel[i]) out.push(t.nodes[i].path);
  return out;
}

/** The rows shown: the root's children and, below each open folder, its own. */
export function visibleRows(t: IndexedTree, open: Set<number>): number[] {
  const rows: number[] = [];
  let i = 1;
  while (i < t.nodes.length) {
    rows.push(i);
    i = t.nodes[i].is_dir && open.has(i) ? i + 1 : t.end[i];
  }
  return rows;
}
