// The moments of an upload cycle, as marks on the page's performance
// timeline ("brk:<step>"), where a benchmark or the web inspector can read
// them. Each name keeps only its latest moment, so a program that runs for
// weeks holds a fixed handful of marks.

export type CycleStep =
  | "file-changed"
  | "cycle-start"
  | "read-file-start"
  | "read-file-end"
  | "lua-start"
  | "lua-end"
  | "ledger-end"
  | "scans-end"
  | "first-body-start"
  | "first-body-end"
  | "item-sources-end"
  | "players-seen-end"
  | "rank-points-end"
  | "first-upload"
  | "cycle-end";

export function markStep(step: CycleStep): void {
  const name = `brk:${step}`;
  performance.clearMarks(name);
  performance.mark(name);
}
