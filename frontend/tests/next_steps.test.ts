import { describe, expect, it } from "vitest";
import { projectWriteFailureText, sendFailureText } from "../src/features/next_steps";

const notFound = { code: "NOT_FOUND", message: "请求的资源不存在" };
const offline = { code: "OFFLINE_ACCESS", message: "该Network操作需要连接Server" };

describe("next steps after a failure", () => {
  it.each([
    ["not found on the public route: the service's message, then the cause and the way round", notFound, "VURU_PUBLIC", /^请求的资源不存在：服务器没有为这个项目签发.*本机直连/],
    ["not found on the local route: as given", notFound, "LOCAL_DIRECT", /^请求的资源不存在$/],
    ["another code on the public route: as given", offline, "VURU_PUBLIC", /^该Network操作需要连接Server$/],
  ] as const)("%s", (_case, error, route, text) => expect(sendFailureText(error, route)).toMatch(text));

  it("says what a not-found write under a project means", () => {
    expect(projectWriteFailureText(notFound)).toMatch(/^请求的资源不存在：服务器上找不到这个项目/);
    expect(projectWriteFailureText(offline)).toBe(offline.message);
  });
});
