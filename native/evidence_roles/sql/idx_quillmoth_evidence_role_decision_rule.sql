CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_decision_rule
  ON quillmoth_evidence_role_decision(policy_id, rule_id, support_state)
