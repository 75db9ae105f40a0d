CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_placement_owner
  ON quillmoth_evidence_role_placement(owner_id, placement_kind, decision_id)
