CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_issue_code
  ON quillmoth_evidence_role_issue(code, support_state, decision_id)
