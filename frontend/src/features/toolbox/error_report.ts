// A toolbox failure as the window shows it: one Chinese sentence that names the position once,
// and, where the failure points into the input, an excerpt of that line with the faulty part
// marked. The core's reports (the regex engine's marked pattern, the JSON reader's position)
// are read here; a message that is neither is shown as it is.
import { chineseJsonReason } from "../parse_errors";

export interface ErrorExcerpt {
  /** The line's text before the marked part (clipped at the left with "…"). */
  before: string;
  /** The marked part; empty when the fault is at the end of the line. */
  marked: string;
  /** The line's text after the marked part (clipped at the right with "…"). */
  after: string;
}

export interface ToolErrorReport {
  sentence: string;
  excerpt: ErrorExcerpt | null;
}

const REGEX_FRAME = "正则表达式无效：";
const REGEX_REPORT = `${REGEX_FRAME}regex parse error:\n    `;
const REGEX_REASON = "\nerror: ";

// The engine's reasons (the RE2 error codes and the rewrite's own), in Chinese.
const REGEX_REASONS: Readonly<Record<string, string>> = {
  "unrecognized escape sequence": "无法识别的转义序列",
  "unrecognized character class": "无法识别的字符类",
  "invalid character class range": "字符类的范围无效",
  "unknown Unicode property": "未知的 Unicode 属性",
  "unclosed character class": "字符类缺少结尾的“]”",
  "unclosed or unopened group": "分组的括号不成对",
  "unopened group": "多出一个“)”，没有与之对应的“(”",
  "incomplete escape sequence, reached end of pattern prematurely": "转义序列不完整，表达式提前结束",
  "repetition operator missing expression": "重复符号前面缺少要重复的内容",
  "invalid repetition count": "重复次数无效",
  "invalid repetition operator": "重复符号无效",
  "unrecognized flag or group syntax": "无法识别的标志或分组写法",
  "invalid UTF-8": "表达式不是有效的 UTF-8 文本",
  "invalid capture group name": "分组名称无效",
  "invalid pattern": "表达式无效",
  "invalid hexadecimal digit": "十六进制数字无效",
  "hexadecimal literal empty": "十六进制转义中没有数字",
  "hexadecimal literal is not a Unicode scalar value": "十六进制转义不是有效的 Unicode 字符",
  "look-around, including look-ahead and look-behind, is not supported": "不支持前瞻和后顾（Look-around）",
  "backreferences are not supported": "不支持反向引用",
};
const NESTING = /^exceed the maximum number of nested parentheses\/brackets \((\d+)\)$/;
const TOO_LARGE = /^Compiled regex exceeds size limit of (\d+) bytes\.$/;

const JSON_REPORT = /^JSON 第 (\d+) 行，第 (\d+) 列：([\s\S]*)$/;
const JSON_POSITION = / at line \d+ column \d+$/;
const TRAILING_COMMA = "trailing comma";

/** Characters kept on each side of the marked part of a long line. */
const EXCERPT_SIDE = 60;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** The number of UTF-16 units in the first `bytes` UTF-8 bytes of the text. */
function unitsOfBytes(text: string, bytes: number): number {
  const encoded = encoder.encode(text);
  return decoder.decode(encoded.subarray(0, Math.max(0, Math.min(bytes, encoded.length)))).length;
}

/** The number of UTF-16 units in the first `characters` characters (code points) of the text. */
function unitsOfCharacters(text: string, characters: number): number {
  let units = 0;
  let counted = 0;
  for (const character of text) {
    if (counted++ >= characters) break;
    units += character.length;
  }
  return units;
}

/** The number of characters (code points) in the text; an emoji is one, not two UTF-16 units. */
function charactersIn(text: string): number {
  return [...text].length;
}

/** The excerpt of the line of `text` that holds [start, end) (UTF-16 offsets). */
function excerptAt(text: string, start: number, end: number): ErrorExcerpt {
  const lineStart = text.lastIndexOf("\n", start - 1) + 1;
  const newline = text.indexOf("\n", start);
  const lineEnd = newline < 0 ? text.length : newline;
  const markEnd = Math.min(Math.max(end, start), lineEnd);
  const from = Math.max(lineStart, start - EXCERPT_SIDE);
  const to = Math.min(lineEnd, markEnd + EXCERPT_SIDE);
  return {
    before: (from > lineStart ? "…" : "") + text.slice(from, start),
    marked: text.slice(start, markEnd),
    after: text.slice(markEnd, to) + (to < lineEnd ? "…" : ""),
  };
}

function regexReport(message: string, pattern: string | undefined): ToolErrorReport | null {
  const size = TOO_LARGE.exec(message.slice(REGEX_FRAME.length));
  if (message.startsWith(REGEX_FRAME) && size)
    return { sentence: `${REGEX_FRAME}编译后的表达式超过 ${size[1]} 字节的上限`, excerpt: null };
  const reasonAt = message.lastIndexOf(REGEX_REASON);
  if (!message.startsWith(REGEX_REPORT) || reasonAt < REGEX_REPORT.length) return null;
  const reason = message.slice(reasonAt + REGEX_REASON.length);
  const body = message.slice(REGEX_REPORT.length, Math.max(REGEX_REPORT.length, reasonAt));
  // The body is the pattern, then, when the engine names a span, a line of carets under it.
  let shown = body;
  let marks = "";
  if (pattern !== undefined && body.startsWith(pattern)) {
    shown = pattern;
    marks = body.slice(pattern.length);
  } else {
    const lastLine = body.lastIndexOf("\n    ");
    if (lastLine >= 0 && /^ *\^+$/.test(body.slice(lastLine + 5))) {
      shown = body.slice(0, lastLine);
      marks = body.slice(lastLine);
    }
  }
  const nesting = NESTING.exec(reason);
  const chinese = nesting ? `括号嵌套超过 ${nesting[1]} 层` : (REGEX_REASONS[reason] ?? reason);
  const span = /^\n {4}( *)(\^+)$/.exec(marks);
  if (!span) return { sentence: `${REGEX_FRAME}${chinese}`, excerpt: null };
  // The engine's marks count characters: a space for each one before the fault, a caret for each in it.
  const start = unitsOfCharacters(shown, span[1].length);
  const end = unitsOfCharacters(shown, span[1].length + span[2].length);
  const column = charactersIn(shown.slice(shown.lastIndexOf("\n", start - 1) + 1, start)) + 1;
  const line = shown.slice(0, start).split("\n").length;
  const where = shown.includes("\n") ? `第 ${line} 行第 ${column} 个字符` : `第 ${column} 个字符`;
  return { sentence: `${REGEX_FRAME}${where}处${chinese}`, excerpt: excerptAt(shown, start, Math.max(end, start + 1)) };
}

function jsonReport(message: string, input: string | undefined): ToolErrorReport | null {
  const parts = JSON_REPORT.exec(message);
  if (!parts) return null;
  const lineNumber = Number(parts[1]);
  const byteColumn = Number(parts[2]);
  const reason = parts[3].replace(JSON_POSITION, "");
  const chinese = chineseJsonReason(reason) ?? reason;
  const lines = input?.split("\n");
  const lineText = lines?.[lineNumber - 1];
  if (lines === undefined || lineText === undefined) return { sentence: `JSON 第 ${lineNumber} 行，第 ${byteColumn} 列：${chinese}`, excerpt: null };
  // The reader's column counts bytes up to and including the one where it stopped.
  const text = lineText.replace(/\r$/, "");
  let start = Math.min(unitsOfBytes(text, Math.max(0, byteColumn - 1)), text.length);
  // The reader stops at the bracket after a trailing comma: the fault is the comma before it.
  if (reason === TRAILING_COMMA) {
    const comma = text.slice(0, start).search(/,\s*$/);
    if (comma >= 0) start = comma;
  }
  const where = byteColumn === 0 ? "开头" : `，第 ${charactersIn(text.slice(0, start)) + 1} 列`;
  return {
    sentence: `JSON 第 ${lineNumber} 行${where}：${chinese}`,
    excerpt: excerptAt(text, start, start + (start < text.length ? 1 : 0)),
  };
}

/** The report of a toolbox failure; `input` is the text the tool read (the pattern, the document). */
export function toolErrorReport(message: string, input?: string): ToolErrorReport {
  return regexReport(message, input) ?? jsonReport(message, input) ?? { sentence: message, excerpt: null };
}
