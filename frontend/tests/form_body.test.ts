import { describe, expect, it } from "vitest";
import { formBodyFields } from "../src/features/form_body";

const FORM = "application/x-www-form-urlencoded";

describe("a form body read as its fields", () => {
  it.each([
    ["percent escapes as UTF-8 and + as a space", "note=%E9%83%A8%E5%88%86+ok", [["note", "部分 ok"]]],
    ["an invalid sequence as U+FFFD", "a=%FF%E9", [["a", "\ufffd\ufffd"]]],
    ["empty pieces skipped, a piece without = as an empty value", "&&a&b=1&", [["a", ""], ["b", "1"]]],
    ["only the first = splits", "a==b=c", [["a", "=b=c"]]],
    ["repeated names kept in order", "k=2&j=0&k=1", [["k", "2"], ["j", "0"], ["k", "1"]]],
    ["a leading ? kept in the first name", "?a=1", [["?a", "1"]]],
    ["a stray % as it is", "a=100%&b=%zz", [["a", "100%"], ["b", "%zz"]]],
  ])("%s", (_what, body, fields) => {
    expect(formBodyFields(FORM, body)?.map((f) => [f.name, f.value])).toEqual(fields);
  });

  it.each([
    [" Application/X-WWW-Form-Urlencoded ; charset=utf-8", true],
    [FORM, true],
    ["application/json", false],
    ["application/x-www-form-urlencoded-extra", false],
    [null, false],
    ["", false],
  ])("by the content type %j: %s", (contentType, form) => {
    expect(formBodyFields(contentType, "a=1") !== null).toBe(form);
  });
});
