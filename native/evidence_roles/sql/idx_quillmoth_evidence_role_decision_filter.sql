CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_decision_filter
  ON quillmoth_evidence_role_decision(db_idx, input_provider_scope, final_role, support_state)
