// The JSON reader's own reasons (English, as the reader gives them, with "at line L column C"),
// said in Chinese for the window. Text that holds none of them is left as it is.

const REASONS: ReadonlyArray<[string, string]> = [
  ["EOF while parsing a value", "内容在一个值写完之前就结束了"],
  ["EOF while parsing a string", "字符串缺少结尾的引号"],
  ["EOF while parsing an object", "对象缺少结尾的“}”"],
  ["EOF while parsing a list", "数组缺少结尾的“]”"],
  ["expected value", "这里应当是一个值"],
  ["expected `:`", "这里应当是“:”"],
  ["expected `,` or `]`", "这里应当是“,”或“]”"],
  ["expected `,` or `}`", "这里应当是“,”或“}”"],
  ["expected ident", "无法识别的字面量（应为 true、false 或 null）"],
  ["key must be a string", "对象的键必须是带引号的字符串"],
  ["invalid number", "数字格式无效"],
  ["number out of range", "数字超出可表示的范围"],
  ["invalid escape", "转义序列无效"],
  ["invalid unicode code point", "Unicode 码点无效"],
  ["control character (\\u0000-\\u001F) found while parsing a string", "字符串中有未转义的控制字符"],
  ["lone leading surrogate in hex escape", "\\u 转义中有落单的代理项"],
  ["unexpected end of hex escape", "\\u 转义不完整"],
  ["trailing comma", "多余的逗号"],
  ["trailing characters", "值的后面还有多余的内容"],
  ["recursion limit exceeded", "嵌套层数超过上限"],
];

/** The Chinese of one reader reason given alone, or null when it is not one of them. */
export function chineseJsonReason(reason: string): string | null {
  return REASONS.find(([english]) => english === reason)?.[1] ?? null;
}

/** The text with each reader reason (and its position) in Chinese, or null when it holds none. */
export function chineseParseReason(text: string): string | null {
  for (const [reason, chinese] of REASONS) {
    const at = text.indexOf(reason);
    if (at < 0) continue;
    const rest = text.slice(at + reason.length);
    const position = /^ at line (\d+) column (\d+)/.exec(rest);
    const where = position ? `（第 ${position[1]} 行第 ${position[2]} 列）` : "";
    return `${text.slice(0, at)}${chinese}${where}${rest.slice(position ? position[0].length : 0)}`;
  }
  return null;
}
