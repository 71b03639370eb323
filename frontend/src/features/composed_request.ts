// A request the user wrote in a composer, as request_execute takes it: the text body as the
// Base64 of its UTF-8 bytes, at most 30 s, redirects not followed, and no capture it replays.
import type { RequestExecuteInput } from "../ipc/capture_commands";
import { encodeBase64Text } from "./response_view";

export type ComposedRequest = Omit<
  RequestExecuteInput,
  "body_base64" | "timeout_seconds" | "follow_redirects" | "origin_capture_id"
> & { body: string };

export function composedRequest({ body, ...fields }: ComposedRequest): RequestExecuteInput {
  return {
    ...fields,
    body_base64: body === "" ? "" : encodeBase64Text(body),
    timeout_seconds: 30,
    follow_redirects: false,
    origin_capture_id: null,
  };
}
