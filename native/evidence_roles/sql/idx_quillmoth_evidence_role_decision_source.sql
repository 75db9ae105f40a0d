CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_decision_source
  ON quillmoth_evidence_role_decision(source_table, source_key, db_idx)
