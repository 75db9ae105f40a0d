CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_decision_event
  ON quillmoth_evidence_role_decision(db_idx, event_id)
