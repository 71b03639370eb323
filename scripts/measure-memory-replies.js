// The replies of scripts/measure-memory --replies, run in the client's login page: COUNT calls of
// toolbox_execute, one after the other, each answered with about 1 MiB of JSON (the Base64 text of
// 768 KiB). Logs "replies done: N replies of B bytes" or "replies failed: ...".
(async () => {
  const count = COUNT;
  const input = "a".repeat(768 * 1024);
  let bytes = 0;
  for (let i = 0; i < count; i += 1) {
    const response = await window.__VURU_IPC__.invoke("toolbox_execute", {
      request: { tool_id: "base64", operation: "encode", input },
    });
    bytes = JSON.stringify(response).length;
  }
  console.info(`replies done: ${count} replies of ${bytes} bytes`);
})().catch((error) => console.error(`replies failed: ${error}`));
