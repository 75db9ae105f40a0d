CREATE INDEX IF NOT EXISTS idx_quillmoth_replay_cost_member_event ON quillmoth_replay_cost_member(event_id, db_idx, device_id)
