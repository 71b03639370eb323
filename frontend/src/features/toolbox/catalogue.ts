// The tool catalogue of the toolbox page and the quick-tool dialog. Each entry's id is the
// `tool_id` sent to `toolbox_execute`; its panel description (operations, text fields, options)
// drives the one generic tool panel.

export type ToolCategory = "encoding" | "payload" | "network" | "text";

export const TOOL_CATEGORIES: ReadonlyArray<{ id: ToolCategory; label: string }> = [
  { id: "encoding", label: "编码、加密与凭证" },
  { id: "payload", label: "报文和代码" },
  { id: "network", label: "时间和网络" },
  { id: "text", label: "文本和辅助" },
];

export interface Choice {
  value: string;
  label: string;
}

/** A text member of the request (`input`, `secondary` or `secret`). */
export interface TextField {
  label: string;
  placeholder?: string;
  /** Shown (and sent) only for these operations; every operation when absent. */
  ops?: string[];
  /** One line instead of a text area. */
  single?: boolean;
  /** The input may also be filled from a picture file (as a data address). */
  picture?: boolean;
}

interface OptionBase {
  key: string;
  label: string;
  ops?: string[];
}
export type OptionField =
  | (OptionBase & { kind: "select"; choices: Choice[]; initial: string; numeric?: boolean })
  | (OptionBase & { kind: "number"; initial: number; min: number; max: number })
  | (OptionBase & { kind: "flag"; initial: boolean })
  | (OptionBase & { kind: "text"; initial: string });

export interface ToolPanelSpec {
  operations: Choice[];
  input?: TextField;
  secondary?: TextField;
  secret?: TextField;
  options: OptionField[];
  /** Custom parts of the panel: two sides of a diff, pictures, the exchange-rate table's state. */
  layout?: "diff" | "picture" | "exchange_rate";
}

export interface ToolDefinition {
  id: string;
  category: ToolCategory;
  name: string;
  quick: boolean;
  /** One of the extended tools (their failures default to another message). */
  extended: boolean;
  needsNetwork: boolean;
  panel: ToolPanelSpec;
}

/** Choices from value and label pairs. */
function choices(...pairs: Array<[value: string, label: string]>): Choice[] {
  return pairs.map(([value, label]) => ({ value, label }));
}

const OUTPUT_FORMATS: Choice[] = choices(["hex_lower", "十六进制（小写）"], ["hex_upper", "十六进制（大写）"], ["base64", "Base64"]);
const BYTE_ENCODINGS: Choice[] = choices(["utf8", "UTF-8"], ["hex", "Hex"], ["base64", "Base64"]);
const ZONE = (label = "时区（IANA）"): OptionField => ({ kind: "text", key: "timezone", label, initial: "Asia/Shanghai" });

type Entry = Omit<ToolDefinition, "quick" | "extended" | "needsNetwork"> & {
  quick?: boolean;
  extended?: boolean;
  needsNetwork?: boolean;
};

const ENTRIES: Entry[] = [
  {
    id: "base64",
    category: "encoding",
    name: "Base64 编解码",
    quick: true,
    panel: {
      operations: choices(["encode", "编码"], ["decode", "解码"], ["auto", "自动识别"]),
      input: { label: "输入内容" },
      options: [
        { kind: "select", key: "variant", label: "字母表", initial: "standard", choices: choices(["standard", "标准"], ["url", "URL 安全"]) },
        { kind: "flag", key: "padding", label: "补齐 =", initial: true },
      ],
    },
  },
  {
    id: "url_codec",
    category: "encoding",
    name: "URL 编解码",
    panel: {
      operations: choices(["encode", "编码"], ["decode", "解码"], ["parameter", "参数编码"], ["full_url", "完整 URL 规范化"]),
      input: { label: "输入内容" },
      options: [],
    },
  },
  {
    id: "hash",
    category: "encoding",
    name: "Hash 计算",
    panel: {
      operations: [],
      input: { label: "待计算内容" },
      options: [
        { kind: "select", key: "charset", label: "输入格式", initial: "utf8", choices: choices(["utf8", "UTF-8 文本"], ["hex", "十六进制"]) },
        { kind: "select", key: "output_format", label: "输出格式", initial: "hex_lower", choices: OUTPUT_FORMATS },
      ],
    },
  },
  {
    id: "hmac",
    category: "encoding",
    name: "HMAC 计算",
    panel: {
      operations: [],
      input: { label: "消息" },
      secret: { label: "HMAC 密钥", single: true },
      options: [
        { kind: "select", key: "algorithm", label: "算法", initial: "sha256", choices: ["sha256", "sha384", "sha512"].map((v) => ({ value: v, label: v.toUpperCase() })) },
        { kind: "select", key: "output_format", label: "输出格式", initial: "hex_lower", choices: OUTPUT_FORMATS },
      ],
    },
  },
  {
    id: "random_token",
    category: "encoding",
    name: "随机 Token",
    panel: {
      operations: [],
      secondary: { label: "前缀（可选）", single: true },
      options: [
        { kind: "number", key: "length", label: "长度", initial: 32, min: 8, max: 4096 },
        { kind: "number", key: "count", label: "数量", initial: 1, min: 1, max: 100 },
        {
          kind: "select",
          key: "variant",
          label: "字符集",
          initial: "url_safe",
          choices: choices(["url_safe", "URL 安全"], ["hex", "十六进制"], ["alphanumeric", "字母和数字"], ["custom", "自定义"]),
        },
        { kind: "text", key: "custom_chars", label: "自定义字符", initial: "" },
      ],
    },
  },
  {
    id: "uuid",
    category: "encoding",
    name: "UUID 生成",
    panel: {
      operations: [],
      options: [
        { kind: "number", key: "count", label: "数量", initial: 1, min: 1, max: 1000 },
        { kind: "select", key: "variant", label: "版本", initial: "v4", choices: choices(["v4", "v4"], ["v7", "v7"]) },
        { kind: "select", key: "output_format", label: "输出格式", initial: "lower", choices: choices(["lower", "小写"], ["upper", "大写"], ["json", "JSON 数组"], ["sql", "SQL"]) },
      ],
    },
  },
  { id: "jwt", category: "encoding", name: "JWT 本地解码", quick: true, panel: { operations: [], input: { label: "JWT" }, options: [] } },
  {
    id: "json",
    category: "payload",
    name: "JSON 工具",
    quick: true,
    panel: {
      operations: choices(["format", "格式化"], ["compact", "压缩"], ["sort", "键排序"], ["tree", "树形"], ["validate", "校验"]),
      input: { label: "JSON" },
      options: [],
    },
  },
  {
    id: "json_to_code",
    category: "payload",
    name: "JSON to Code",
    panel: {
      operations: [],
      input: { label: "JSON 样例" },
      options: [
        {
          kind: "select",
          key: "target_language",
          label: "目标语言",
          initial: "typescript",
          choices: choices(
            ["typescript", "TypeScript"], ["python_pydantic", "Python (Pydantic)"], ["python_dataclass", "Python (dataclass)"],
            ["java", "Java"], ["php", "PHP"],
          ),
        },
        { kind: "text", key: "type_name", label: "类型名", initial: "ApiResponse" },
      ],
    },
  },
  {
    id: "curl",
    category: "payload",
    name: "cURL 转代码",
    quick: true,
    panel: {
      operations: [],
      input: { label: "cURL 命令" },
      options: [
        {
          kind: "select",
          key: "target_language",
          label: "目标语言",
          initial: "php_curl",
          choices: choices(["fetch", "JavaScript fetch"], ["php_curl", "PHP cURL"], ["php_guzzle", "PHP Guzzle"], ["python", "Python"], ["java", "Java"]),
        },
        { kind: "select", key: "sensitive_mode", label: "敏感头", initial: "safe", choices: choices(["safe", "占位符"], ["environment", "环境变量"], ["raw", "原样"]) },
      ],
    },
  },
  {
    id: "url",
    category: "network",
    name: "URL 解析和参数拼装",
    quick: true,
    panel: {
      operations: [],
      input: { label: "URL", single: true },
      secondary: { label: "替换查询参数（每行 name=value，可选）" },
      options: [],
    },
  },
  {
    id: "timestamp",
    category: "network",
    name: "Unix 时间戳",
    quick: true,
    panel: {
      operations: choices(["timestamp_to_date", "时间戳转日期"], ["date_to_timestamp", "日期转时间戳"]),
      input: { label: "Unix 时间戳", single: true, ops: ["timestamp_to_date"] },
      secondary: { label: "日期时间", placeholder: "2026-01-01 08:00:00", single: true, ops: ["date_to_timestamp"] },
      options: [
        ZONE(),
        {
          kind: "select",
          key: "timestamp_unit",
          label: "单位",
          initial: "auto",
          ops: ["timestamp_to_date"],
          choices: choices(["auto", "自动"], ["seconds", "秒"], ["milliseconds", "毫秒"]),
        },
      ],
    },
  },
  {
    id: "timezone",
    category: "network",
    name: "世界时区对照",
    panel: {
      operations: [],
      input: { label: "日期时间（留空为当前时间）", single: true },
      secondary: { label: "对照时区（每行一个，可选）" },
      options: [ZONE("基准时区（IANA）")],
    },
  },
  {
    id: "cron",
    category: "network",
    name: "Cron 表达式",
    panel: {
      operations: [],
      input: { label: "Cron 表达式", single: true },
      options: [
        { kind: "select", key: "cron_type", label: "格式", initial: "linux", choices: choices(["linux", "Linux crontab"], ["quartz", "Quartz"]) },
        ZONE(),
      ],
    },
  },
  {
    id: "cidr",
    category: "network",
    name: "CIDR 子网计算",
    panel: {
      operations: [],
      input: { label: "CIDR", placeholder: "192.168.1.10/24", single: true },
      secondary: { label: "待判断 IP（可选）", single: true },
      options: [],
    },
  },
  {
    id: "regex",
    category: "text",
    name: "本地正则测试",
    panel: {
      operations: [],
      input: { label: "正则表达式", single: true },
      secondary: { label: "测试文本" },
      options: [{ kind: "text", key: "regex_flags", label: "标志（i m s u）", initial: "" }],
    },
  },
  {
    id: "diff",
    category: "text",
    name: "Text / JSON Diff",
    panel: {
      operations: [],
      input: { label: "Before" },
      secondary: { label: "After" },
      options: [{ kind: "select", key: "diff_mode", label: "对比方式", initial: "text", choices: choices(["text", "文本"], ["json", "JSON"]) }],
      layout: "diff",
    },
  },
  {
    id: "exchange_rate",
    category: "text",
    name: "实时汇率计算器",
    needsNetwork: true,
    panel: {
      operations: [],
      input: { label: "金额", single: true },
      options: [
        { kind: "text", key: "source_currency", label: "源币种", initial: "USD" },
        { kind: "text", key: "target_currency", label: "目标币种", initial: "CNY" },
      ],
      layout: "exchange_rate",
    },
  },
  {
    id: "symmetric_crypto",
    category: "encoding",
    name: "AES 对称加解密",
    extended: true,
    panel: {
      operations: choices(["encrypt", "加密"], ["decrypt", "解密"]),
      input: { label: "输入内容" },
      secondary: { label: "IV / Nonce", single: true },
      secret: { label: "AES Key", single: true },
      options: [
        {
          kind: "select",
          key: "algorithm",
          label: "算法",
          initial: "aes_256_gcm",
          choices: ["aes_128_cbc", "aes_192_cbc", "aes_256_cbc", "aes_128_gcm", "aes_256_gcm"].map((v) => ({ value: v, label: v.toUpperCase().replace(/_/g, "-") })),
        },
        { kind: "select", key: "input_encoding", label: "输入编码", initial: "utf8", ops: ["encrypt"], choices: BYTE_ENCODINGS },
        { kind: "select", key: "input_encoding", label: "输入编码", initial: "base64", ops: ["decrypt"], choices: BYTE_ENCODINGS },
        { kind: "select", key: "output_encoding", label: "输出编码", initial: "base64", choices: BYTE_ENCODINGS },
        { kind: "select", key: "key_encoding", label: "Key 编码", initial: "utf8", choices: BYTE_ENCODINGS },
        { kind: "select", key: "iv_encoding", label: "IV 编码", initial: "hex", choices: BYTE_ENCODINGS },
        { kind: "text", key: "aad", label: "AAD（GCM）", initial: "" },
        { kind: "text", key: "authentication_tag", label: "认证标签（GCM 解密）", initial: "", ops: ["decrypt"] },
        { kind: "select", key: "tag_encoding", label: "标签编码", initial: "base64", ops: ["decrypt"], choices: BYTE_ENCODINGS },
      ],
    },
  },
  {
    id: "base_converter",
    category: "encoding",
    name: "进制转换",
    extended: true,
    panel: {
      operations: [],
      input: { label: "整数", single: true },
      options: [
        { kind: "number", key: "source_radix", label: "源进制", initial: 10, min: 2, max: 36 },
        { kind: "number", key: "target_radix", label: "目标进制", initial: 16, min: 2, max: 36 },
      ],
    },
  },
  {
    id: "image_base64",
    category: "encoding",
    name: "图片 ↔ Base64",
    extended: true,
    panel: {
      operations: choices(["encode", "图片转 Base64"], ["decode", "Base64 转图片"], ["inspect", "检查图片"]),
      input: { label: "图片 Base64 或 data URI", picture: true },
      options: [],
      layout: "picture",
    },
  },
  {
    id: "qr_code",
    category: "encoding",
    name: "二维码工作室",
    extended: true,
    panel: {
      operations: choices(["generate", "生成"], ["decode", "识别"]),
      input: { label: "内容" },
      options: [
        { kind: "number", key: "size", label: "尺寸（像素）", initial: 320, min: 128, max: 1024, ops: ["generate"] },
        { kind: "select", key: "error_correction", label: "纠错级别", initial: "M", ops: ["generate"], choices: ["L", "M", "Q", "H"].map((v) => ({ value: v, label: v })) },
        { kind: "text", key: "foreground", label: "前景色", initial: "#111827", ops: ["generate"] },
        { kind: "text", key: "background", label: "背景色", initial: "#ffffff", ops: ["generate"] },
      ],
      layout: "picture",
    },
  },
  {
    id: "rsa",
    category: "encoding",
    name: "RSA 工具",
    extended: true,
    panel: {
      operations: choices(["generate", "生成密钥"], ["convert", "格式转换"], ["sign", "签名"], ["verify", "验签"]),
      input: { label: "消息", ops: ["sign", "verify"] },
      secondary: { label: "签名（Base64）", ops: ["verify"] },
      secret: { label: "密钥（PEM）", ops: ["convert", "sign", "verify"] },
      options: [
        {
          kind: "select",
          key: "key_bits",
          label: "位数",
          initial: "2048",
          numeric: true,
          ops: ["generate"],
          choices: ["1024", "2048", "3072", "4096"].map((v) => ({ value: v, label: v })),
        },
      ],
    },
  },
  {
    id: "x509_decoder",
    category: "encoding",
    name: "SSL/TLS 证书解码",
    extended: true,
    panel: { operations: [], input: { label: "证书（PEM 或 Base64 DER）" }, options: [] },
  },
  {
    id: "llm_token",
    category: "payload",
    name: "LLM Token 计算器",
    extended: true,
    panel: {
      operations: choices(["count", "计数"], ["truncate", "截断"]),
      input: { label: "文本" },
      options: [
        { kind: "select", key: "tokenizer", label: "分词器", initial: "o200k_base", choices: ["o200k_base", "cl100k_base"].map((v) => ({ value: v, label: v })) },
        { kind: "number", key: "max_tokens", label: "Token 上限（0 为不限）", initial: 0, min: 0, max: 100_000_000, ops: ["truncate"] },
        {
          kind: "select",
          key: "truncate_strategy",
          label: "保留方式",
          initial: "head",
          ops: ["truncate"],
          choices: choices(["head", "保留开头"], ["tail", "保留结尾"], ["head_tail", "保留两端"]),
        },
        { kind: "number", key: "preview_tokens", label: "预览 Token 数", initial: 200, min: 10, max: 1000 },
      ],
    },
  },
  {
    id: "json_schema_llm",
    category: "payload",
    name: "JSON Schema / Structured Output",
    extended: true,
    panel: {
      operations: choices(["json_to_schema", "JSON 样例生成"], ["typescript_to_schema", "TypeScript 接口转换"]),
      input: { label: "JSON 样例或 TypeScript 接口" },
      options: [
        { kind: "flag", key: "strict_mode", label: "严格模式", initial: true },
        { kind: "text", key: "schema_title", label: "Schema 标题", initial: "GeneratedSchema" },
      ],
    },
  },
  {
    id: "webhook_signature",
    category: "payload",
    name: "Webhook 签名测试",
    extended: true,
    panel: {
      operations: choices(["sign", "计算签名"], ["verify", "校验签名"]),
      input: { label: "请求体" },
      secondary: { label: "待校验签名", single: true, ops: ["verify"] },
      secret: { label: "签名密钥" },
      options: [
        {
          kind: "select",
          key: "preset",
          label: "签名方案",
          initial: "github_sha256",
          choices: choices(
            ["github_sha256", "GitHub (HMAC-SHA256)"], ["stripe_v1", "Stripe v1"], ["wecom_sha1_sort", "企业微信 (SHA1)"],
            ["generic_hmac_sha512", "通用 HMAC-SHA512"], ["generic_hmac_sha256", "通用 HMAC-SHA256"], ["wechatpay_rsa_sha256", "微信支付 (RSA-SHA256)"],
          ),
        },
        { kind: "text", key: "timestamp", label: "时间戳", initial: "" },
        { kind: "text", key: "nonce", label: "Nonce", initial: "" },
      ],
    },
  },
  {
    id: "csv_json",
    category: "payload",
    name: "CSV ↔ JSON",
    extended: true,
    panel: {
      operations: choices(["csv_to_json", "CSV 转 JSON"], ["json_to_csv", "JSON 转 CSV"]),
      input: { label: "输入内容" },
      options: [
        { kind: "text", key: "delimiter", label: "分隔符", initial: "," },
        { kind: "flag", key: "infer_types", label: "推断类型", initial: true, ops: ["csv_to_json"] },
        { kind: "select", key: "nested_mode", label: "嵌套值", initial: "json_string", ops: ["json_to_csv"], choices: choices(["json_string", "写为 JSON 文本"], ["reject", "拒绝"]) },
      ],
    },
  },
  {
    id: "mock_data",
    category: "payload",
    name: "Mock 数据生成器",
    extended: true,
    panel: {
      operations: [],
      input: { label: "模板（JSON）" },
      options: [
        { kind: "number", key: "count", label: "数量", initial: 10, min: 1, max: 1000 },
        { kind: "number", key: "seed", label: "种子", initial: 42, min: 0, max: Number.MAX_SAFE_INTEGER },
      ],
    },
  },
  {
    id: "snowflake",
    category: "network",
    name: "Snowflake ID 解析",
    extended: true,
    panel: {
      operations: [],
      input: { label: "Snowflake ID", single: true },
      options: [
        { kind: "number", key: "epoch", label: "纪元（毫秒）", initial: 1288834974657, min: 0, max: Number.MAX_SAFE_INTEGER },
        { kind: "number", key: "timestamp_bits", label: "时间戳位数", initial: 41, min: 0, max: 64 },
        { kind: "number", key: "datacenter_bits", label: "数据中心位数", initial: 5, min: 0, max: 64 },
        { kind: "number", key: "machine_bits", label: "机器位数", initial: 5, min: 0, max: 64 },
        { kind: "number", key: "sequence_bits", label: "序列位数", initial: 12, min: 0, max: 64 },
      ],
    },
  },
  {
    id: "text_extractor",
    category: "text",
    name: "长文本提取与过滤",
    extended: true,
    panel: {
      operations: [],
      input: { label: "文本" },
      secondary: { label: "自定义正则（方式为自定义时）", single: true },
      options: [
        {
          kind: "select",
          key: "preset",
          label: "提取内容",
          initial: "ipv4",
          choices: choices(
            ["ipv4", "IPv4"], ["ipv6", "IPv6"], ["url", "URL"], ["email", "邮箱"], ["uuid", "UUID"],
            ["quoted_double", "双引号内容"], ["quoted_single", "单引号内容"], ["order_candidate", "订单号候选"], ["non_empty_lines", "非空行"], ["custom", "自定义"],
          ),
        },
        { kind: "flag", key: "unique", label: "去重", initial: true },
        { kind: "select", key: "sort_mode", label: "排序", initial: "original", choices: choices(["original", "原顺序"], ["length", "长度"], ["alphabetical", "字母"]) },
        { kind: "flag", key: "descending", label: "倒序", initial: false },
      ],
    },
  },
];

export const TOOLS: ReadonlyArray<ToolDefinition> = ENTRIES.map((e) => ({
  ...e,
  quick: e.quick ?? false,
  extended: e.extended ?? false,
  needsNetwork: e.needsNetwork ?? false,
}));

/** The tools the quick-tool dialog offers, in catalogue order. */
export const QUICK_TOOLS: ReadonlyArray<ToolDefinition> = TOOLS.filter((t) => t.quick);

export function findTool(id: string): ToolDefinition | undefined {
  return TOOLS.find((t) => t.id === id);
}

export function toolsOf(category: ToolCategory): ToolDefinition[] {
  return TOOLS.filter((t) => t.category === category);
}

/** The error text for a tool id that names no tool. */
export function unknownToolText(id: string): string {
  return `未知工具：${id}`;
}

/** Whether a field or option applies to the chosen operation. */
export function appliesTo(field: { ops?: string[] }, operation: string): boolean {
  return field.ops === undefined || field.ops.includes(operation);
}

/** The options of a tool at their starting values. */
export function initialOptions(tool: ToolDefinition): Record<string, string | number | boolean> {
  const values: Record<string, string | number | boolean> = {};
  for (const option of tool.panel.options) values[optionSlot(option)] = option.initial;
  return values;
}

/** Where an option's value is held: options that differ by operation keep separate values. */
export function optionSlot(option: OptionField): string {
  return option.ops ? `${option.key}@${option.ops.join(",")}` : option.key;
}

export function initialOperation(tool: ToolDefinition): string {
  return tool.panel.operations[0]?.value ?? "";
}
