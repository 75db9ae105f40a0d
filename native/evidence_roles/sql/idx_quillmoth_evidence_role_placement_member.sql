CREATE INDEX IF NOT EXISTS idx_quillmoth_evidence_role_placement_member
  ON quillmoth_evidence_role_placement(placement_kind, placement_id, decision_id)
