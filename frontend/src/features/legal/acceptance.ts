// Which required legal versions a user may accept: only those whose text came from the public
// catalogue (same version and content digest) and was shown to the user.
import type { PublicLegalDocument } from "../../ipc/types";
import type { LegalProof, LegalRequirements } from "../../ipc/webhook_commands";

export interface PendingVersion {
  title: string;
  versionId: string;
  /** The catalogue's text of this very version, or null when the catalogue lacks it. */
  document: PublicLegalDocument | null;
}

export function pendingVersions(requirements: LegalRequirements, catalogue: PublicLegalDocument[]): PendingVersion[] {
  return requirements.documents
    .filter((r) => !r.accepted)
    .map((r) => ({
      title: r.title,
      versionId: r.version_id,
      document:
        catalogue.find(
          (d) => d.document_code === r.document_code && d.version_id === r.version_id && d.content_hash_sha256 === r.content_hash_sha256,
        ) ?? null,
    }));
}

export type AcceptanceCheck = { ok: true; proofs: LegalProof[] } | { ok: false; message: string };

/** The proofs to send, or why acceptance is not possible yet. */
export function acceptanceProofs(pending: PendingVersion[], shown: ReadonlySet<string>, ticked: boolean): AcceptanceCheck {
  const missing = pending.find((p) => p.document === null);
  if (missing) return { ok: false, message: `《${missing.title}》当前版本无法读取，暂不能同意` };
  const unread = pending.find((p) => !shown.has(p.versionId));
  if (unread) return { ok: false, message: `请先阅读《${unread.title}》` };
  if (!ticked) return { ok: false, message: "请勾选已阅读并同意" };
  return {
    ok: true,
    proofs: pending.map((p) => ({
      document_code: p.document!.document_code,
      version_id: p.document!.version_id,
      content_hash_sha256: p.document!.content_hash_sha256,
    })),
  };
}
