// The quick tools of the tool catalogue, offered by the frame's quick-tool dialog.

export interface QuickTool {
  id: string;
  name: string;
}

export const QUICK_TOOLS: QuickTool[] = [
  { id: "base64", name: "Base64 编解码" },
  { id: "jwt", name: "JWT 本地解码" },
  { id: "json", name: "JSON 工具" },
  { id: "curl", name: "cURL 转代码" },
  { id: "url", name: "URL 解析和参数拼装" },
  { id: "timestamp", name: "Unix 时间戳" },
];
