// Readings of a response body for display: as text, as formatted JSON or as a hex dump. Only the
// first 256 KiB are rendered; copying takes the whole body up to 16 MiB.
export const RENDER_LIMIT_BYTES = 256 * 1024;
export const COPY_LIMIT_BYTES = 16 * 1024 * 1024;

export type BodyMode = "text" | "json" | "hex";

export function decodeBase64(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Standard Base64 of a text's UTF-8 bytes. */
export function encodeBase64Text(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function bytesAsText(bytes: Uint8Array): string {
  return new TextDecoder("utf-8", { fatal: false }).decode(bytes);
}

/**
 * The JSON text indented by two spaces a level, or null when the text is not JSON. It is laid out
 * from the text itself: members keep their order and every number and string its text as sent
 * (JSON.parse would turn 1.50 into 1.5, lose digits of long integers and move integer-like keys
 * to the front).
 */
export function formattedJson(text: string): string | null {
  if (text.trim() === "") return null;
  try {
    JSON.parse(text);
  } catch {
    return null;
  }
  let out = "";
  let depth = 0;
  const newline = () => "\n" + "  ".repeat(depth);
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      // The whole string as written, escapes included.
      let end = i + 1;
      while (text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
      out += text.slice(i, end + 1);
      i = end;
    } else if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      let next = i + 1;
      while (/\s/.test(text[next])) next++;
      if (text[next] === close) {
        out += c + close;
        i = next;
      } else {
        depth++;
        out += c + newline();
      }
    } else if (c === "}" || c === "]") {
      depth--;
      out += newline() + c;
    } else if (c === ",") {
      out += "," + newline();
    } else if (c === ":") {
      out += ": ";
    } else if (c !== " " && c !== "\t" && c !== "\n" && c !== "\r") {
      out += c;
    }
  }
  return out;
}

/** Sixteen bytes a line: offset, hex bytes, printable ASCII. */
export function hexDump(bytes: Uint8Array): string {
  const lines: string[] = [];
  for (let offset = 0; offset < bytes.length; offset += 16) {
    const row = bytes.subarray(offset, offset + 16);
    const hex = Array.from(row, (b) => b.toString(16).padStart(2, "0")).join(" ");
    const ascii = Array.from(row, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${offset.toString(16).padStart(8, "0")}  ${hex.padEnd(47, " ")}  ${ascii}`);
  }
  return lines.join("\n");
}

export interface RenderedBody {
  text: string;
  /** Whether only the first RENDER_LIMIT_BYTES are shown. */
  cut: boolean;
  /** JSON was asked for but the body is not JSON: shown as text. */
  notJson: boolean;
}

export function renderBody(bytes: Uint8Array, mode: BodyMode): RenderedBody {
  const cut = bytes.length > RENDER_LIMIT_BYTES;
  const shown = cut ? bytes.subarray(0, RENDER_LIMIT_BYTES) : bytes;
  if (mode === "hex") return { text: hexDump(shown), cut, notJson: false };
  const text = bytesAsText(shown);
  if (mode === "text") return { text, cut, notJson: false };
  // A cut body is not whole JSON; it is formatted only when complete.
  const json = cut ? null : formattedJson(text);
  return { text: json ?? text, cut, notJson: json === null };
}

/** The whole body as text for the clipboard, or null when it is over the copy limit. */
export function copyableBody(bytes: Uint8Array, mode: BodyMode): string | null {
  if (bytes.length > COPY_LIMIT_BYTES) return null;
  if (mode === "hex") return hexDump(bytes);
  const text = bytesAsText(bytes);
  return mode === "json" ? formattedJson(text) ?? text : text;
}

/** The mode a body opens in: JSON when it parses, hex when it is not text, else text. */
export function initialMode(bytes: Uint8Array, contentType: string | null): BodyMode {
  const head = bytes.subarray(0, Math.min(bytes.length, 4096));
  if (head.some((b) => b === 0)) return "hex";
  if ((contentType ?? "").toLowerCase().includes("json")) return "json";
  return "text";
}
