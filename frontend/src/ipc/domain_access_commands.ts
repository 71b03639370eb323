// Typed wrappers of a domain's IP access policy and rules.
import { invoke } from "./bridge";

export interface IpPolicy {
  id: string | null;
  project_id: string;
  domain_id: string;
  enabled: boolean;
  ip_mode: number;
  revision: number;
  created_at: string | null;
  updated_at: string | null;
}

export interface IpRule {
  id: string;
  policy_id: string;
  rule_type: number;
  ip_version: number;
  cidr: string;
  description: string | null;
  enabled: boolean;
  expires_at: string | null;
  created_at: string;
  updated_at: string;
}

export interface IpRuleList {
  policy: IpPolicy;
  items: IpRule[];
}

export interface IpRuleCreateRequest {
  expected_policy_revision: number;
  rule_type: number;
  cidr: string;
  description: string | null;
  enabled: boolean;
  expires_at: string | null;
}

export type IpRuleUpdateRequest = Omit<IpRuleCreateRequest, "rule_type">;

export const listRules = (projectId: string, domainId: string) => invoke<IpRuleList>("domain_rules_list", { projectId, domainId });
export const createRule = (projectId: string, domainId: string, request: IpRuleCreateRequest) =>
  invoke<unknown>("domain_rule_create", { projectId, domainId, request });
export const updateRule = (projectId: string, domainId: string, ruleId: string, request: IpRuleUpdateRequest) =>
  invoke<unknown>("domain_rule_update", { projectId, domainId, ruleId, request });
export const deleteRule = (projectId: string, domainId: string, ruleId: string, expectedPolicyRevision: number) =>
  invoke<unknown>("domain_rule_delete", { projectId, domainId, ruleId, expectedPolicyRevision });
export const updateAccess = (projectId: string, domainId: string, expectedRevision: number, ipMode: number) =>
  invoke<unknown>("domain_access_update", { projectId, domainId, request: { expected_revision: expectedRevision, ip_mode: ipMode } });
