// The regex tool's matches as the panel lists them: each group labelled by its name when the
// pattern names it, by its number otherwise.

interface MatchGroup {
  index: number;
  start: number;
  end: number;
  text: string;
}

interface RegexData {
  matches?: Array<{ index?: number; groups?: Array<MatchGroup | null> }>;
  /** Per group number, the group's name or null. */
  group_names?: Array<string | null>;
}

export interface GroupRow {
  index: number;
  label: string;
  /** Null for a group that took no part in the match. */
  text: string | null;
  /** "start–end" in bytes, empty for a group without a match. */
  span: string;
}

export interface MatchRow {
  index: number;
  groups: GroupRow[];
}

/** The rows of the tool's data, or null when the data holds no match list. */
export function regexMatchRows(data: unknown): MatchRow[] | null {
  const d = (data ?? {}) as RegexData;
  if (!Array.isArray(d.matches)) return null;
  const names = Array.isArray(d.group_names) ? d.group_names : [];
  const label = (n: number) => {
    const name = names[n];
    if (n === 0) return "匹配";
    return typeof name === "string" && name !== "" ? `分组 ${name}` : `分组 ${n}`;
  };
  return d.matches.map((m, i) => ({
    index: m.index ?? i + 1,
    groups: (m.groups ?? []).map((g, n) =>
      g === null
        ? { index: n, label: label(n), text: null, span: "" }
        : { index: g.index, label: label(g.index), text: g.text, span: `${g.start}–${g.end}` },
    ),
  }));
}
