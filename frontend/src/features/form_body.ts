// A body of the media type application/x-www-form-urlencoded, read as its fields: pieces split at
// "&" (empty ones skipped), each at its first "=", "+" as a space, percent escapes decoded as UTF-8
// with invalid sequences as U+FFFD (URLSearchParams reads it so). The order and repeated names are
// kept.

export interface FormBodyField {
  name: string;
  value: string;
}

/** Whether a Content-Type names form data: its media type, before any ";", trimmed and in any case. */
export function isFormContentType(contentType: string | null | undefined): boolean {
  if (contentType === null || contentType === undefined) return false;
  return contentType.split(";", 1)[0].trim().toLowerCase() === "application/x-www-form-urlencoded";
}

/** The fields of a form body; null when the content type is not form data. */
export function formBodyFields(contentType: string | null | undefined, body: string): FormBodyField[] | null {
  if (!isFormContentType(contentType)) return null;
  // The "&" in front: URLSearchParams would drop a leading "?", which is part of the first name.
  return [...new URLSearchParams(`&${body}`)].map(([name, value]) => ({ name, value }));
}
