// Typed wrappers of the content-workspace commands and the local document clean-ups.
import { invoke } from "./bridge";

/** The content-workspace state as the program reports it; shown member by member. */
export type ContentWorkspaceState = Record<string, unknown>;

export interface ContentWorkspacePreflight {
  inspection: Record<string, unknown>;
  source: { file_count: number; total_bytes: number };
  required_available_bytes: number;
}

export interface ProjectDirectory {
  project_id: string;
  relative_path: string;
  display_path: string;
  exists: boolean;
}

/** A clean-up preflight: whether it may go ahead and what it would remove. */
export type CleanupPreflight = Record<string, unknown> & { allowed?: boolean };

const path = (selectedPath: string) => ({ request: { selected_path: selectedPath } });

export const getWorkspace = () => invoke<ContentWorkspaceState>("content_workspace_get");
export const preflightWorkspace = (selectedPath: string) => invoke<ContentWorkspacePreflight>("content_workspace_preflight", path(selectedPath));
export const migrateWorkspace = (selectedPath: string) => invoke<ContentWorkspaceState>("content_workspace_migrate", path(selectedPath));
export const attachWorkspace = (selectedPath: string) => invoke<ContentWorkspaceState>("content_workspace_attach_existing", path(selectedPath));
/** In place of a missing custom folder: the workspace of the default place, new when there is none. */
export const startNewWorkspace = () => invoke<ContentWorkspaceState>("content_workspace_start_new");
export const openWorkspaceRoot = () => invoke<null>("content_workspace_open_root");
export const openProjectFolder = (projectId: string) => invoke<null>("content_workspace_open_project", { projectId });
export const getProjectFolder = (projectId: string) => invoke<ProjectDirectory>("content_workspace_project_get", { projectId });
export const localCopyCleanupPreflight = (projectId: string) => invoke<CleanupPreflight>("document_local_copy_cleanup_preflight", { projectId });
export const localCopyCleanup = (projectId: string) => invoke<unknown>("document_local_copy_cleanup", { projectId });
export const localAccountCleanupPreflight = () => invoke<CleanupPreflight>("document_local_account_cleanup_preflight");
export const localAccountCleanup = () => invoke<unknown>("document_local_account_cleanup");
