CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_unit_anchor_anchor
  ON quillmoth_replay_unit_anchor(anchor_id, db_idx, device_id)
